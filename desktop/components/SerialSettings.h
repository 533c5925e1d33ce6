#pragma once
// The line settings of the serial-port component and their packing into the
// flag word of the platform's device-control block (the bit order of its
// bit fields), kept apart from the platform so that it is tested natively.

#include <cstdint>

enum QfDtrControl { Dtr_CONTROL_DISABLE, Dtr_CONTROL_ENABLE, Dtr_CONTROL_HANDSHAKE };
enum QfRtsControl { Rts_CONTROL_DISABLE, Rts_CONTROL_ENABLE, Rts_CONTROL_HANDSHAKE, Rts_CONTROL_TOGGLE };

struct QRSFlags {
    bool fBinary = true;
    bool fParity = false;
    bool fOutxCtsFlow = false;
    bool fOutxDsrFlow = false;
    QfDtrControl fDtrControl = Dtr_CONTROL_ENABLE;
    bool fDsrSensitivity = false;
    bool fTXContinueOnXoff = false;
    bool fOutX = false;
    bool fInX = false;
    bool fErrorChar = false;
    bool fNull = false;
    QfRtsControl fRtsControl = Rts_CONTROL_ENABLE;
    bool fAbortOnError = true;
};

// fBinary is bit 0, then fParity, fOutxCtsFlow, fOutxDsrFlow, fDtrControl
// (2 bits), fDsrSensitivity, fTXContinueOnXoff, fOutX, fInX, fErrorChar,
// fNull, fRtsControl (2 bits), fAbortOnError (bit 14).
uint32_t PackDcbFlags(const QRSFlags& flags);
