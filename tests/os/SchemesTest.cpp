// The registry that chooses a backend by the scheme a port name begins with.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/os/Device_p.h"
#include "engine/os/Host_p.h"
#include "tests/os/PortTest.h"

namespace quillet::test {
namespace {

// A backend under `scheme` that records the names it is given and refuses to open them.
class Recorder {
 public:
  explicit Recorder(std::string scheme) : scheme_(std::move(scheme)) {
    os::registerBackend(scheme_, [this](const std::string& name) -> std::shared_ptr<os::Device> {
      names.push_back(name);
      os::setLastError(os::host::ErrorInvalidArgument);
      return nullptr;
    });
  }
  ~Recorder() { os::unregisterBackend(scheme_); }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  std::vector<std::string> names;

 private:
  std::string scheme_;
};

TEST(Schemes, ANameGoesToTheLongestSchemeItBeginsWithInAnyCase) {
  Recorder everyName("");
  Recorder recorded("Rec://");
  struct Case {
    std::string name;
    bool toScheme;
  };
  const std::vector<Case> table{
      {"rec://a", true}, {"REC://b", true}, {"rEc://", true}, {"rec:/c", false}, {"COM7", false},
  };
  for (const Case& c : table) {
    Owned port(os::createFile(c.name));
    EXPECT_FALSE(port.valid()) << c.name;
    const std::vector<std::string>& expected = c.toScheme ? recorded.names : everyName.names;
    ASSERT_FALSE(expected.empty()) << c.name;
    EXPECT_EQ(expected.back(), c.name);
  }
  EXPECT_EQ(recorded.names.size() + everyName.names.size(), table.size());
}

TEST(Schemes, TheLoopbackTakesItsSchemeInAnyCaseAndOnlyAlone) {
  Recorder everyName("");
  for (const char* name : {"loop://", "LOOP://", "Loop://"}) {
    Owned port(os::createFile(name));
    EXPECT_TRUE(port.valid()) << name;
  }
  // A longer name is no loopback: it is one of the host's names, which names no device here.
  Owned longer(os::createFile("loop://x"));
  EXPECT_FALSE(longer.valid());
  EXPECT_TRUE(everyName.names.empty());
}

TEST(Schemes, AnUnregisteredSchemeNoLongerChooses) {
  { Recorder recorded("gone://"); }
  Recorder everyName("");
  Owned port(os::createFile("gone://x"));
  EXPECT_FALSE(port.valid());
  EXPECT_EQ(everyName.names, std::vector<std::string>{"gone://x"});
}

}  // namespace
}  // namespace quillet::test
