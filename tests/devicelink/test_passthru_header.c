/* The public header as a C program sees it: it compiles as C11 and gives the records their sizes. */
#include <stddef.h>

#include "devicelink/vkrj2534.h"

int PassThruHeaderCheckFromC(void);

int PassThruHeaderCheckFromC(void) {
    LogSinkCallback sink = NULL;
    ReflashProgressCallback progress = NULL;
    (void)sink;
    (void)progress;
    return sizeof(DeviceInfo) == 724 && sizeof(UserDataStorageInfo) == 280 &&
           sizeof(UserDataItemRecord) == 1032 && sizeof(OrvaneInfo) == 264 && sizeof(DisplayInfo) == 272 &&
           sizeof(PidInfo) == 420 && offsetof(PidInfo, Reserved) == 164 &&
           sizeof(DefaultPageDefinition) == 776 && VKR_IOCTL_REFORMAT_USER_DATA_STORAGE_AREA == 0xF0AB000Du &&
           ERR_INVALID_DEVICE_ID == 26;
}
