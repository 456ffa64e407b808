// Qt SerialPort on the same terminal, a peer for comparison only: opened as a program that uses
// it blocking would open it, raw 8N1 without flow control, its calls made through the waitFor
// functions.
#pragma once

#include <QSerialPort>
#include <QString>

#include <string>

#include "bench/BenchSupport.h"

namespace quillet::bench {

class QtPeer {
 public:
  explicit QtPeer(const std::string& path) : port_(QString::fromStdString(path)) {
    require(port_.open(QIODevice::ReadWrite), "Qt SerialPort could not open the terminal");
    port_.setBaudRate(QSerialPort::Baud115200);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
  }

  QSerialPort& port() { return port_; }

  void sendByte(char byte) {
    port_.write(&byte, 1);
    port_.waitForBytesWritten(1000);
  }

  // The next received byte, waiting up to a second for it.
  char receiveByte() {
    char byte = 0;
    while (port_.bytesAvailable() == 0)
      require(port_.waitForReadyRead(1000), "Qt SerialPort received nothing");
    port_.read(&byte, 1);
    return byte;
  }

 private:
  QSerialPort port_;
};

}  // namespace quillet::bench
