/*
 * Keeps one process-wide time point that the setter overwrites and the getter returns by value.
 */
#include "qxl/request_receipt.h"

namespace QXL {

namespace {

ReceiptClock::time_point g_served;

}  // namespace

ReceiptClock::time_point servedRequestReceipt() { return g_served; }

void setServedRequestReceipt(ReceiptClock::time_point when) { g_served = when; }

}  // namespace QXL
