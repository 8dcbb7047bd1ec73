// The serial-port library's C interface: fourteen plain C operations with
// caller-cleaned arguments, and a fifteenth, optional one that says why the
// last open failed. The program binds them at run time by name.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*SerialConnectedFn)(void);
typedef void (*SerialOpenFn)(const char* portName, int flags);
typedef void (*SerialCloseFn)(void);
typedef void (*SerialClearBuffersFn)(int rx, int tx);
typedef void (*SerialSetBaudrateFn)(int baud);
typedef void (*SerialWriteTimeoutsFn)(int multiplier, int constantMs);
typedef void (*SerialReadTimeoutsFn)(int intervalMs, int multiplier, int totalMs);
typedef int (*SerialWriteFn)(const void* bytes, int count);
typedef int (*SerialReadFn)(void* buffer, int count);
typedef void (*SerialSetTwoStopBitsFn)(int on);
typedef void (*SerialSetParityFn)(int parity);
typedef void (*SerialSetDTRFn)(int on);
typedef void (*SerialSetRTSFn)(int on);
typedef int (*SerialInputCountFn)(void);
/* Optional: what the open port adds to every read time-out, in ms (a
   network port with a long round trip). */
typedef int (*SerialExtraTimeoutFn)(void);

// _OpenError: the outcome of the last _Open as one of the values below, with
// a readable detail written into `text` (zero-terminated, cut to `size`
// bytes; nothing is written when `text` is null or `size` is not positive).
enum {
    SERIAL_OPEN_OK = 0,                /* the last open succeeded, or none was tried */
    SERIAL_OPEN_MISSING = 1,           /* no such device */
    SERIAL_OPEN_PERMISSION_DENIED = 2, /* the user may not open it */
    SERIAL_OPEN_BUSY = 3,              /* another program holds the port */
    SERIAL_OPEN_NOT_SERIAL = 4,        /* the path is not a serial port: never opened */
    SERIAL_OPEN_OTHER = 5              /* anything else (the system's error text) */
};
typedef int (*SerialOpenErrorFn)(char* text, int size);

#ifdef __cplusplus
}
#endif
