#include <gtest/gtest.h>

#include "QRS.h"

// The packed flags land in the platform's bit fields, and the byte-wide
// settings keep their low byte.
TEST(QRS, SettingsReachTheControlBlock)
{
    QRS rs(nullptr);
    QRSFlags f;
    f.fParity = true;
    f.fDtrControl = Dtr_CONTROL_HANDSHAKE;
    f.fRtsControl = Rts_CONTROL_TOGGLE;
    f.fAbortOnError = false;
    f.fInX = true;
    rs.SetFlags(f);
    rs.SetByteSize(7);
    rs.SetParity(0x102);
    rs.SetBaud(19200);
    const DCB& dcb = rs.ControlBlock();
    EXPECT_EQ(dcb.fBinary, 1u);
    EXPECT_EQ(dcb.fParity, 1u);
    EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_HANDSHAKE));
    EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_TOGGLE));
    EXPECT_EQ(dcb.fInX, 1u);
    EXPECT_EQ(dcb.fOutX, 0u);
    EXPECT_EQ(dcb.fAbortOnError, 0u);
    EXPECT_EQ(dcb.ByteSize, 7);
    EXPECT_EQ(rs.ByteSize(), 7);
    EXPECT_EQ(rs.Parity(), 2);
    EXPECT_EQ(dcb.BaudRate, 19200u);
}

TEST(QRS, ClosedPortAndEmptyName)
{
    QRS rs(nullptr);
    EXPECT_FALSE(rs.Opened());
    EXPECT_EQ(static_cast<int>(rs.PinState()), -1);
    rs.SetComPort("");
    rs.SetOpened(true);
    EXPECT_FALSE(rs.Opened());
    rs.SetComPort("COM9");  // no such port in the prefix: the open fails quietly
    rs.SetOpened(true);
    EXPECT_FALSE(rs.Opened());
}
