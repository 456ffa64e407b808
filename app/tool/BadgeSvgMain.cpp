// Writes the RS-232 badge as an SVG file: badge_svg OUTPUT. The build runs it to make the icon
// that the desktop shows, so that it is the very drawing the window shows.
#include <QFile>

#include <cstdio>

#include "app/tool/Badge.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: badge_svg OUTPUT\n");
    return 2;
  }
  QFile file(QString::fromLocal8Bit(argv[1]));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(quillet::badgeSvg()) < 0 || !file.flush()) {
    std::fprintf(stderr, "badge_svg: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
