// Modem lines and data on real drivers: a 16550A in its own loopback (DTR shows on DSR, RTS on
// CTS, what is sent comes back) and a CDC ACM line whose gadget side raises DSR and CD while a
// program holds it open.
#include <gtest/gtest.h>

#include <thread>

#include "tests/drivers/Bed.h"

namespace bed = quillet::bed;
using namespace std::chrono_literals;

// Loops one UART back on itself, so that a single engine sees both what it sends and what arrives.
// The loopback is switched off at the end because other tests open the same UART.
TEST(UartLines, TheOutputLinesComeBackOnTheInputsAndSoDoesTheData) {
  ASSERT_TRUE(bed::setUartLoopback(bed::kLoopUart, true));
  auto port = bed::openPort(bed::kLoopUart);
  ASSERT_EQ(port->LastError(), sOK) << port->LastErrorDesc();
  port->Config(115200, 8, 'N', SB1, false, false);
  struct Step {
    bool dtr, rts;
  };
  // The first two steps raise one line each, so a swap of DTR and RTS would show: {true, false}
  // has to read as DSR on and CTS off.
  for (const Step step :
       {Step{true, false}, Step{false, true}, Step{true, true}, Step{false, false}}) {
    port->SetDTRF(step.dtr);
    port->SetRTSF(step.rts);
    EXPECT_EQ(port->GetDSR(), step.dtr) << "DTR " << step.dtr;
    EXPECT_EQ(port->GetCTS(), step.rts) << "RTS " << step.rts;
    EXPECT_EQ(port->LastError(), sOK) << port->LastErrorDesc();
  }
  port->Purge();
  port->SendString("ping\r\n");
  EXPECT_EQ(port->RecvString(5000), "ping");
  EXPECT_EQ(port->LastError(), sOK) << port->LastErrorDesc();
  port->CloseSocket();
  bed::setUartLoopback(bed::kLoopUart, false);
}

TEST(AcmLines, TheGadgetHeldOpenRaisesDsrAndCarrierAndCarriesData) {
  auto host = bed::openPort(bed::kAcm);
  ASSERT_EQ(host->LastError(), sOK) << host->LastErrorDesc();
  host->Config(115200, 8, 'N', SB1, false, false);
  // Both lines have to be off before the gadget opens, or finding them on later would prove
  // nothing.
  EXPECT_FALSE(host->GetDSR());
  EXPECT_FALSE(host->GetCarrier());
  {
    auto gadget = bed::openPort(bed::kGadget);
    ASSERT_EQ(gadget->LastError(), sOK) << gadget->LastErrorDesc();
    gadget->Config(115200, 8, 'N', SB1, false, false);
    bool raised = false;
    // The change may take time to reach this side, so it looks up to 100 times, 20 ms apart: about
    // 2 s before giving up.
    for (int look = 0; look < 100 && !raised; ++look, std::this_thread::sleep_for(20ms))
      raised = host->GetDSR() && host->GetCarrier();
    EXPECT_TRUE(raised) << "DSR and CD stayed off with the gadget open";

    host->SendString("to the gadget\n");
    EXPECT_EQ(gadget->RecvTerminated(5000, "\n"), "to the gadget");
    gadget->SendString("to the host\n");
    EXPECT_EQ(host->RecvTerminated(5000, "\n"), "to the host");
    EXPECT_EQ(host->LastError(), sOK) << host->LastErrorDesc();
  }
  // The end of the block dropped the one share of the gadget's engine, and its hold on the port
  // with it. The lines again get about 2 s to follow.
  bool dropped = false;
  for (int look = 0; look < 100 && !dropped; ++look, std::this_thread::sleep_for(20ms))
    dropped = !host->GetDSR() && !host->GetCarrier();
  EXPECT_TRUE(dropped) << "DSR and CD stayed on with the gadget closed";
}
