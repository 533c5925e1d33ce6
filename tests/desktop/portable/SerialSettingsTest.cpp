/*
 * Checks that PackDcbFlags lays QRSFlags out in the order of the Windows DCB bit fields. One-bit
 * flags sit at bits 0–3, 6–11 and 14, and the two-bit DTR and RTS control modes start at bits 4
 * and 12. Each case starts from a word with every field cleared and sets one field, so the
 * expected value is that field's bits alone.
 */
#include <gtest/gtest.h>

#include "SerialSettings.h"

TEST(SerialSettings, FlagsPackInTheControlBlockOrder)
{
    // The defaults: binary, DTR enabled, RTS enabled, abort on error.
    EXPECT_EQ(PackDcbFlags(QRSFlags{}), 0x1u | (1u << 4) | (1u << 12) | (1u << 14));
    const struct {
        const char* name;
        void (*set)(QRSFlags&);
        uint32_t bits;
    } cases[] = {
        {"parity", [](QRSFlags& f) { f.fParity = true; }, 1u << 1},
        {"cts flow", [](QRSFlags& f) { f.fOutxCtsFlow = true; }, 1u << 2},
        {"dsr flow", [](QRSFlags& f) { f.fOutxDsrFlow = true; }, 1u << 3},
        {"dtr handshake", [](QRSFlags& f) { f.fDtrControl = Dtr_CONTROL_HANDSHAKE; }, 2u << 4},
        {"dsr sensitivity", [](QRSFlags& f) { f.fDsrSensitivity = true; }, 1u << 6},
        {"tx continue", [](QRSFlags& f) { f.fTXContinueOnXoff = true; }, 1u << 7},
        {"out x", [](QRSFlags& f) { f.fOutX = true; }, 1u << 8},
        {"in x", [](QRSFlags& f) { f.fInX = true; }, 1u << 9},
        {"error char", [](QRSFlags& f) { f.fErrorChar = true; }, 1u << 10},
        {"null", [](QRSFlags& f) { f.fNull = true; }, 1u << 11},
        {"rts toggle", [](QRSFlags& f) { f.fRtsControl = Rts_CONTROL_TOGGLE; }, 3u << 12},
    };
    for (const auto& c : cases) {
        // The four fields that default on are cleared first; the defaults check above shows every
        // other field packs as zero.
        QRSFlags f;
        f.fBinary = false;
        f.fDtrControl = Dtr_CONTROL_DISABLE;
        f.fRtsControl = Rts_CONTROL_DISABLE;
        f.fAbortOnError = false;
        c.set(f);
        EXPECT_EQ(PackDcbFlags(f), c.bits) << c.name;
    }
}
