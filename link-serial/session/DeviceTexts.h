// Texts of the device commands (deletes, awake time, clock, record number)
// and of the options dialog and the about box.  The language builds
// translate them through Qt's translation tables (context "Link").
#pragma once

#include "LinkTexts.h"

#include <QString>

namespace tethra::serial::texts {

// Deletes.
inline QString SelectFileFirst() { return tr("Please Select File First!"); }
inline QString DeleteFailed() { return tr("Delete file failure!"); }
inline QString CommandTry(int n) { return tr("No.%1Connect!").arg(n); }

// Awake time (alarm).
inline QString AwakeCaption() { return tr("Setup Awake Time"); }
inline QString AwakeLabel() { return tr("Please Input time:"); }
inline QString AwakeOk() { return tr("Ok"); }
inline QString AwakeCancel() { return tr("Cancel"); }
inline QString ErrorTimeValue() { return tr("Error time value\uFF01input again.."); }
inline QString ErrorInformation() { return tr("Error Information"); }
inline QString SetAwakeOk() { return tr("Setup Awake time ok!"); }
inline QString SetAwakeFailed() { return tr("Set awake time failure!"); }
inline QString DeleteAwakeOk() { return tr("Delete Awake Time ok!"); }
inline QString DeleteAwakeFailed() { return tr("Delete Awake Time failure!"); }

// Clock.
inline QString SetClockOk() { return tr("Set System time Successed!"); }
inline QString SetClockFailed() { return tr("Out of Time!Set System Time Failure!"); }

// Record number.
inline QString RecordNoLabel(const QString& digits) { return tr("Record No:") + digits; }
inline QString ReadRecordNoFailed() { return tr("Read Record No failure!"); }
inline QString WriteRecordOk() { return tr("Write Record OK!"); }
inline QString WriteRecordFailed() { return tr("Write Record failure!"); }
inline QString WriteRecordCaption() { return tr("\u5199\u5E8F\u5217\u53F7"); }                       // 写序列号
inline QString WriteRecordLabel() { return tr("\u8BF7\u8F93\u5165\u5E8F\u5217\u53F7\uFF1A"); }      // 请输入序列号：
inline QString WriteRecordButton() { return tr("\u786E  \u5B9A"); }                                  // 确  定
inline QString RecordNoMustBeTen() { return tr("\u5E8F\u5217\u53F7\u5FC5\u987B\u4E3A10\u4F4D\u6574\u6570!"); }  // 序列号必须为10位整数!
inline QString ErrorInfoChinese() { return tr("\u9519\u8BEF\u4FE1\u606F"); }                        // 错误信息

// Options dialog.
inline QString SetupCaption() { return tr("System Setup"); }
// 重试的次数或等待的时间输入不正确，请重新输入！
inline QString RetryEntryInvalid() {
    return tr("\u91CD\u8BD5\u7684\u6B21\u6570\u6216\u7B49\u5F85\u7684\u65F6\u95F4\u8F93\u5165\u4E0D\u6B63\u786E"
               "\uFF0C\u8BF7\u91CD\u65B0\u8F93\u5165\uFF01");
}
// 响应的时间必须大于零，请重新输入！
inline QString AnswerTimeNotPositive() {
    return tr("\u54CD\u5E94\u7684\u65F6\u95F4\u5FC5\u987B\u5927\u4E8E\u96F6\uFF0C\u8BF7\u91CD\u65B0\u8F93\u5165"
               "\uFF01");
}
// 不能创建 (followed by the folder)
inline QString CannotCreate(const QString& folder) { return tr("\u4E0D\u80FD\u521B\u5EFA ") + folder; }

// About box.
inline QString AboutCaption() { return tr("About..."); }
inline QString ProductName() { return tr("Produce Name: ") + tr("Tethra Recorder Link"); }
inline QString Version() { return tr("ver:1.00"); }

}  // namespace tethra::serial::texts
