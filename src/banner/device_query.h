// The one value the job header asks of the printer itself, over its
// bidirectional channel: the status monitor module (ini key STM3Module)
// names the bidirectional library, which reaches the device. Every failure
// is silent and leaves the value as it was.
//
// Everything the two outside libraries answer is checked before use: sizes
// are taken as the most that may be read, never as a promise, and no text
// or list is read past the buffer that holds it.
#pragma once

#include "kvspool/modules.h"
#include "platform.h"

#include <cstdint>

// The library and its nine functions, in this order.
struct BidiApi {
    plat::Module library;
    KvZbInitialize initialize;
    KvZbRelease release;
    KvZbGetDeviceId getDeviceId;
    KvZbGetAvailableChannel getAvailableChannel;
    KvZbOpenChannel openChannel;
    KvZbCloseChannel closeChannel;
    KvZbGetStatus getStatus;
    KvZbSend send;
    KvZbReceive receive;
};

// The request: the character R and a 0.
constexpr uint8_t kDeviceRequest[2] = {0x52, 0x00};
// The length of the driver's maker prefix in its name ("KORVA ").
constexpr uint32_t kDriverNamePrefix = 6;

// Asks the device for its value and stores it in the low 16 bits of value
// (the rest 0) on success. Null arguments: success, nothing asked.
int QueryDeviceValue(const char *printerName, const char *driverName, const char *iniPath,
                     uint32_t *value);

// Loads the bidirectional library that the status monitor names, takes its
// nine functions and initialises it; *out receives the ready record.
int OpenBidiLibrary(BidiApi **out, const char *printerName, const char *driverName,
                    const char *iniPath);

// Opens a channel of the device when its model matches the driver and it
// lists a usable channel with a capability of mask.
int OpenDeviceChannel(BidiApi *api, const char *printerName, const char *driverName,
                      int32_t *channel, uint32_t mask);

// Releases the library (ZBRelease first) and frees the record; null is ignored.
void CloseBidiLibrary(BidiApi *api);

int CloseDeviceChannel(BidiApi *api, int32_t channel);
int SendToDevice(BidiApi *api, int32_t channel, const void *bytes, uint32_t count);
// A null buffer asks the size of what waits; *size is then set.
int ReceiveFromDevice(BidiApi *api, int32_t channel, void *buffer, uint32_t *size);

// Whether a "MDL:" field of the device ID (length bytes at most, up to its
// first NUL) names the model of the driver: the driver name, its maker
// prefix skipped, begins with the field's value. A field runs to the next
// ";" or to the end of the ID; an empty one names no model.
int DeviceModelMatches(const char *deviceId, uint32_t length, const char *driverName);

// The kind of the first listed channel of a usable kind with a capability
// bit of mask; 0 when there is none.
uint32_t ChooseDeviceChannel(const KvBidiChannel *channels, uint32_t count, uint32_t mask);
