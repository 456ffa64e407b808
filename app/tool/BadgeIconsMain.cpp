// Writes the RS-232 badge as the desktop's icon files: badge_icons OUTPUT.svg [OUTPUT.ico]. The
// build runs it, so that the icons are the very drawing the window shows.
#include <QByteArray>
#include <QFile>

#include <cstdio>

#include "app/tool/Badge.h"

namespace {

bool write(const char* path, const QByteArray& contents) {
  QFile file(QString::fromLocal8Bit(path));
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) >= 0 &&
      file.flush())
    return true;
  std::fprintf(stderr, "badge_icons: cannot write %s\n", path);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: badge_icons OUTPUT.svg [OUTPUT.ico]\n");
    return 2;
  }
  if (!write(argv[1], quillet::badgeSvg()))
    return 1;
  if (argc == 3 && !write(argv[2], quillet::badgeIco()))
    return 1;
  return 0;
}
