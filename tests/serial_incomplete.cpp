// A serial library with every operation but _InputCount; built with
// KM7_ALL_FOURTEEN, with all fourteen but not the optional _OpenError.
extern "C" {
int _Connected(void) { return 0; }
void _Open(const char*, int) {}
void _Close(void) {}
void _ClearBuffers(int, int) {}
void _SetBaudrate(int) {}
void _WriteTimeouts(int, int) {}
void _ReadTimeouts(int, int, int) {}
int _Write(const void*, int) { return 0; }
int _Read(void*, int) { return 0; }
void _SetTwoStopBits(int) {}
void _SetParity(int) {}
void _SetDTR(int) {}
void _SetRTS(int) {}
#ifdef KM7_ALL_FOURTEEN
int _InputCount(void) { return 0; }
#endif
}
