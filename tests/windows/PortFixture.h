// An engine on a COM port of the Windows build, with the device behind it played by the test:
// either the model of a driver (the path that real drivers take) or a port that Wine maps to a
// pseudo-terminal (where the driver cannot wait for events, and the layer's fallback runs).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/BlockSerial.h"
#include "tests/windows/DeviceSide.h"
#include "tests/windows/DriverModel.h"

namespace quillet::test {

enum class Driver { Model, Pty };

std::string driverName(const ::testing::TestParamInfo<Driver>& info);

class PortFixture : public ::testing::Test {
 protected:
  // Opens the port at 115200 8N1; skips where the pty's bridge is not there.
  void open(Driver driver);

  std::string name;
  // Only on the model.
  DriverModel* model = nullptr;
  std::unique_ptr<DeviceSide> peer;
  // After the device, so that the port closes before the model goes.
  TBlockSerial serial;
};

class WinePort : public PortFixture, public ::testing::WithParamInterface<Driver> {
 protected:
  void SetUp() override { open(GetParam()); }
};

class ModelPort : public PortFixture {
 protected:
  void SetUp() override { open(Driver::Model); }
};

}  // namespace quillet::test
