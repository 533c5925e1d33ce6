/*
 * Packs the serial line settings into the device-control block's flag word: one bit per switch,
 * two bits for each of the DTR and RTS modes, with bit 15 and above left zero.
 */
#include "SerialSettings.h"

uint32_t PackDcbFlags(const QRSFlags& f)
{
    uint32_t w = 0;
    w |= f.fBinary ? 1u : 0u;
    w |= (f.fParity ? 1u : 0u) << 1;
    w |= (f.fOutxCtsFlow ? 1u : 0u) << 2;
    w |= (f.fOutxDsrFlow ? 1u : 0u) << 3;
    w |= (static_cast<uint32_t>(f.fDtrControl) & 3u) << 4;
    w |= (f.fDsrSensitivity ? 1u : 0u) << 6;
    w |= (f.fTXContinueOnXoff ? 1u : 0u) << 7;
    w |= (f.fOutX ? 1u : 0u) << 8;
    w |= (f.fInX ? 1u : 0u) << 9;
    w |= (f.fErrorChar ? 1u : 0u) << 10;
    w |= (f.fNull ? 1u : 0u) << 11;
    // The mask keeps the mode to two bits: Rts_CONTROL_TOGGLE (3) sets bits 12 and 13.
    w |= (static_cast<uint32_t>(f.fRtsControl) & 3u) << 12;
    w |= (f.fAbortOnError ? 1u : 0u) << 14;
    return w;
}
