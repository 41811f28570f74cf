// Texts of the device commands (deletes, awake time, clock, record number)
// and of the options dialog and the about box.  The language builds
// translate them through Qt's translation tables (context "Link").
#pragma once

#include <QCoreApplication>
#include <QString>

namespace tethra::serial::texts {

inline QString dtr(const char* s) { return QCoreApplication::translate("Link", s); }

// Deletes.
inline QString SelectFileFirst() { return dtr("Please Select File First!"); }
inline QString DeleteFailed() { return dtr("Delete file failure!"); }
inline QString CommandTry(int n) { return dtr("No.%1Connect!").arg(n); }

// Awake time (alarm).
inline QString AwakeCaption() { return dtr("Setup Awake Time"); }
inline QString AwakeLabel() { return dtr("Please Input time:"); }
inline QString AwakeOk() { return dtr("Ok"); }
inline QString AwakeCancel() { return dtr("Cancel"); }
inline QString ErrorTimeValue() { return dtr("Error time value\uFF01input again.."); }
inline QString ErrorInformation() { return dtr("Error Information"); }
inline QString SetAwakeOk() { return dtr("Setup Awake time ok!"); }
inline QString SetAwakeFailed() { return dtr("Set awake time failure!"); }
inline QString DeleteAwakeOk() { return dtr("Delete Awake Time ok!"); }
inline QString DeleteAwakeFailed() { return dtr("Delete Awake Time failure!"); }

// Clock.
inline QString SetClockOk() { return dtr("Set System time Successed!"); }
inline QString SetClockFailed() { return dtr("Out of Time!Set System Time Failure!"); }

// Record number.
inline QString RecordNoLabel(const QString& digits) { return dtr("Record No:") + digits; }
inline QString ReadRecordNoFailed() { return dtr("Read Record No failure!"); }
inline QString WriteRecordOk() { return dtr("Write Record OK!"); }
inline QString WriteRecordFailed() { return dtr("Write Record failure!"); }
inline QString WriteRecordCaption() { return dtr("\u5199\u5E8F\u5217\u53F7"); }                       // 写序列号
inline QString WriteRecordLabel() { return dtr("\u8BF7\u8F93\u5165\u5E8F\u5217\u53F7\uFF1A"); }      // 请输入序列号：
inline QString WriteRecordButton() { return dtr("\u786E  \u5B9A"); }                                  // 确  定
inline QString RecordNoMustBeTen() { return dtr("\u5E8F\u5217\u53F7\u5FC5\u987B\u4E3A10\u4F4D\u6574\u6570!"); }  // 序列号必须为10位整数!
inline QString ErrorInfoChinese() { return dtr("\u9519\u8BEF\u4FE1\u606F"); }                        // 错误信息

// Options dialog.
inline QString SetupCaption() { return dtr("System Setup"); }
// 重试的次数或等待的时间输入不正确，请重新输入！
inline QString RetryEntryInvalid() {
    return dtr("\u91CD\u8BD5\u7684\u6B21\u6570\u6216\u7B49\u5F85\u7684\u65F6\u95F4\u8F93\u5165\u4E0D\u6B63\u786E"
               "\uFF0C\u8BF7\u91CD\u65B0\u8F93\u5165\uFF01");
}
// 响应的时间必须大于零，请重新输入！
inline QString AnswerTimeNotPositive() {
    return dtr("\u54CD\u5E94\u7684\u65F6\u95F4\u5FC5\u987B\u5927\u4E8E\u96F6\uFF0C\u8BF7\u91CD\u65B0\u8F93\u5165"
               "\uFF01");
}
// 不能创建 (followed by the folder)
inline QString CannotCreate(const QString& folder) { return dtr("\u4E0D\u80FD\u521B\u5EFA ") + folder; }

// About box.
inline QString AboutCaption() { return dtr("About..."); }
inline QString ProductName() { return dtr("Produce Name: ") + dtr("Tethra Recorder Link"); }
inline QString Version() { return dtr("ver:1.00"); }

}  // namespace tethra::serial::texts
