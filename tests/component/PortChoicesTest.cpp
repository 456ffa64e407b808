// The setup dialog's port list with descriptions: what it shows beside each name, and how it
// follows adapters plugged in and pulled out while the dialog is open. The machine's ports are
// played by a sysfs tree in a temporary folder.
#include "component/PortChoices.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QScreen>
#include <QWidget>

#include <string>
#include <vector>

#include "component/SetupDialog.h"
#include "engine/DeviceMapPorts_p.h"
#include "engine/PortNames.h"
#include "tests/support/SysfsTree.h"
#include "tests/support/component/Pump.h"

namespace quillet::test {
namespace {

// Each test builds its own `PortChoices` on `box`, after `SetUp` has put one FTDI adapter,
// ttyUSB0, in the tree.
class PortChoicesTest : public testing::Test {
 protected:
  void SetUp() override {
    tree.addFtdiAdapter();
    window.resize(300, 100);
    // The window owns the box as its Qt parent, so no test deletes it; showing or hiding the
    // window does the same to the box.
    box = new QComboBox(&window);
    box->setEditable(true);
    box->setGeometry(10, 10, 152, 24);
  }

  // The tree's ports as the dialog reads the machine's; counts the looks for a change.
  PortSource source() {
    // The map is a local, so each of the three functions keeps its own copy and can still be
    // called after `source()` has returned.
    const os::SerialDeviceMap map{tree.classRoot().string(), tree.deviceRoot().string(), {}};
    return {[map] { return ParseCommaList(GetSerialPortNames(map)); },
            [map](const std::vector<std::string>& names) { return describePorts(names, map); },
            [this, map] {
              // Only the stamp function counts; listing or describing the ports leaves `looks`
              // alone.
              ++looks;
              return serialPortStamp(map);
            }};
  }

  QString node(const std::string& name) const {
    return QString::fromStdString((tree.deviceRoot() / name).string());
  }

  // Items come in the order of the box, so comparing the result checks the order as well as the
  // content.
  QStringList names() const {
    QStringList items;
    for (int i = 0; i < box->count(); ++i) {
      items.append(box->itemText(i));
    }
    return items;
  }

  // Members are destroyed in reverse order, so the tree outlasts the window and the box that lists
  // its ports.
  SysfsTree tree;
  QWidget window;
  QComboBox* box = nullptr;
  int looks = 0;
};

TEST_F(PortChoicesTest, ShowsWhatEachPortIsBesideItsName) {
  new PortChoices(box, source());

  EXPECT_EQ(names(), (QStringList{node("ttyUSB0"), "loop://"}));
  // `node` keeps the trailing slash of "serial/by-id/", so the stable name can be appended
  // directly.
  const QString description = "FTDI FT232R USB UART (0403:6001), serial A50285BI, ftdi_sio, " +
                              node("serial/by-id/") + SysfsTree::kFtdiStableName;
  EXPECT_EQ(box->itemData(0, PortChoices::DescriptionRole).toString(), description);
  EXPECT_EQ(box->itemData(0, Qt::ToolTipRole).toString(), node("ttyUSB0") + "\n" + description);
  EXPECT_EQ(box->itemData(0, Qt::UserRole).toByteArray(), node("ttyUSB0").toUtf8());

  // Picking an entry puts the name alone in the box, and the box's tooltip is the whole name.
  box->setCurrentIndex(0);
  EXPECT_EQ(box->currentText(), node("ttyUSB0"));
  EXPECT_EQ(box->toolTip(), node("ttyUSB0"));
}

TEST_F(PortChoicesTest, TheDropDownIsWideEnoughForTheDescriptions) {
  new PortChoices(box, source());
  window.show();
  box->showPopup();
  ASSERT_TRUE(pumpUntil([&] { return box->view()->isVisible(); }));

  const QFontMetrics metrics(box->view()->font());
  // Name and description without any gap between them, so this is the least width that shows both.
  const int row =
      metrics.horizontalAdvance(node("ttyUSB0")) +
      metrics.horizontalAdvance(box->itemData(0, PortChoices::DescriptionRole).toString());
  // The screen caps the demand: a row of 900 pixels on a screen 800 wide needs only 760.
  EXPECT_GE(box->view()->width(), std::min(row, box->screen()->availableGeometry().width() - 40));
  EXPECT_GT(box->view()->width(), box->width());
  box->hidePopup();
}

TEST_F(PortChoicesTest, FollowsAdaptersPluggedAndPulledWhileShown) {
  new PortChoices(box, source());
  window.show();
  box->setEditText("typed by hand");

  // No events are handled between adding the port and giving it its driver.
  tree.addTty("ttyACM0", "usb1/1-3/1-3:1.0");
  tree.setDriver("usb1/1-3/1-3:1.0", "cdc_acm", "usb");
  ASSERT_TRUE(pumpUntil([&] { return names().contains(node("ttyACM0")); }));
  EXPECT_EQ(names(), (QStringList{node("ttyACM0"), node("ttyUSB0"), "loop://"}));
  EXPECT_EQ(box->itemData(0, PortChoices::DescriptionRole).toString(), "cdc_acm");
  EXPECT_EQ(box->currentText(), "typed by hand");

  tree.removeTty("ttyUSB0");
  ASSERT_TRUE(pumpUntil([&] { return !names().contains(node("ttyUSB0")); }));
  EXPECT_EQ(names(), (QStringList{node("ttyACM0"), "loop://"}));
  EXPECT_EQ(box->currentText(), "typed by hand");
}

TEST_F(PortChoicesTest, LooksForChangesOnlyWhileShown) {
  new PortChoices(box, source());
  // A baseline instead of zero, since construction may already have looked.
  const int atStart = looks;
  // Waits longer than one interval, so a timer left running while hidden would show up in the
  // count.
  pumpFor(PortChoices::RefreshIntervalMs + 300);
  EXPECT_EQ(looks, atStart);

  window.show();
  ASSERT_TRUE(pumpUntil([&] { return looks > atStart; }));
  window.hide();
  const int atHide = looks;
  pumpFor(PortChoices::RefreshIntervalMs + 300);
  EXPECT_EQ(looks, atHide);
}

TEST(SetupDialogPortList, DescribesTheLoopbackPort) {
  TComSetupFrm dialog;
  const int entry = dialog.ComComboBox1->findText("loop://");
  // `findText` gives -1 for a missing entry, and the test must stop there before using it as a
  // row.
  ASSERT_GE(entry, 0);
  EXPECT_EQ(dialog.ComComboBox1->itemData(entry, PortChoices::DescriptionRole).toString(),
            "built-in loopback: what is sent comes back");
}

}  // namespace
}  // namespace quillet::test
