/*
 * Builds the DeviceOps operation that works on the given serial link.
 */
#include "DeviceOps.h"

#include "SerialLink.h"

namespace tethra::serial {

std::unique_ptr<DeviceOps> MakeDeviceOps(SerialLink& link) { return std::make_unique<DeviceOps>(link); }

}  // namespace tethra::serial
