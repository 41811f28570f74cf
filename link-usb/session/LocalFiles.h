// Local files as transfers see them: the size as 64-bit decimal text and the
// modification time as "yy-MM-dd hh:mm:ss" in local time.
#pragma once

#include "UsbCommands.h"

#include <filesystem>
#include <optional>

namespace tethra::usb_link {

// The size of a local file, whatever its size; nullopt when it cannot be read.
std::optional<uint64_t> LocalFileSize(const std::filesystem::path& file);
// The modification time of a file or folder (links followed); nullopt when
// it cannot be examined.
std::optional<std::string> LocalDateText(const std::filesystem::path& entry);
// The transfer entry of a local file for a download; nullopt when the file
// cannot be examined.
std::optional<TransferEntry> LocalTransferEntry(const std::filesystem::path& file, uint32_t value);

}  // namespace tethra::usb_link
