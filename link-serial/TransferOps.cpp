/*
 * Creates the TransferOps operation bound to the given serial link.
 */
#include "TransferOps.h"

#include "SerialLink.h"

namespace tethra::serial {

std::unique_ptr<TransferOps> MakeTransferOps(SerialLink& link) { return std::make_unique<TransferOps>(link); }

}  // namespace tethra::serial
