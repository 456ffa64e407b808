/*
 * Turns the arguments into a CommandLine in one pass from left to right. Help, the version and the
 * first refusal end the pass at once and return only an answer, dropping what was gathered before
 * them. Otherwise the options and the port fill one result, and the rule that needs the whole line
 * is checked after the loop.
 */
#include "app/workbench/CommandLine.h"

#include "component/SettingTexts.h"

namespace quillet {

namespace {

CommandLine refuse(const QString& why) {
  CommandLine refused;
  refused.answer = QStringLiteral("quillet: ") + why + u'\n' + usageText();
  refused.refused = true;
  return refused;
}

// The position in BaudRateStrings is taken as the enum value, so the two must keep the same order.
// The text must match exactly; anything else gives nullopt.
std::optional<TBaudRate> baudRateNamed(const QString& text) {
  for (std::size_t i = 0; i < BaudRateStrings.size(); ++i) {
    if (text == QLatin1String(BaudRateStrings[i])) {
      return static_cast<TBaudRate>(i);
    }
  }
  return std::nullopt;
}

// The value of an option given as "--name VALUE" or "--name=VALUE", moving `at` past it.
std::optional<QString> optionValue(const QStringList& arguments, qsizetype& at,
                                   const QString& name) {
  const QString& argument = arguments[at];
  if (argument.startsWith(name + u'=')) {
    return argument.mid(name.size() + 1);
  }
  // Only the two-word form moves `at`, so the caller's loop does not read the value again as a
  // port. An option at the end of the line has no value to take.
  if (argument == name && at + 1 < arguments.size()) {
    return arguments[++at];
  }
  return std::nullopt;
}

}  // namespace

QString usageText() {
  return QStringLiteral(
      "Usage: quillet [--session NAME] [PORT [--baud N]]\n"
      "       quillet --help | --version\n"
      "\n"
      "A tester for devices on a serial (RS-232) port.\n"
      "\n"
      "  PORT            open this port at once (a device such as /dev/ttyUSB0, or loop://)\n"
      "  --baud N        open it at N baud: 110, 300, ... 115200 ... 921600\n"
      "  --session NAME  start with the named set of settings, commands and answers\n"
      "                  (made when it is new); without it, the last session used\n"
      "  --help          show this text\n"
      "  --version       show the version\n");
}

CommandLine parseCommandLine(const QStringList& arguments, bool beforeQt) {
  CommandLine line;
  for (qsizetype at = 0; at < arguments.size(); ++at) {
    const QString& argument = arguments[at];
    if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
      return {{}, {}, {}, usageText(), false};
    }
    if (argument == QLatin1String("--version")) {
      return {{}, {}, {}, QStringLiteral("Quillet 1.0\n"), false};
    }
    if (argument.startsWith(QLatin1String("--session"))) {
      const std::optional<QString> name = optionValue(arguments, at, QStringLiteral("--session"));
      if (!name || name->isEmpty()) {
        return refuse(QStringLiteral("--session needs a name"));
      }
      line.session = *name;
    } else if (argument.startsWith(QLatin1String("--baud"))) {
      const std::optional<QString> rate = optionValue(arguments, at, QStringLiteral("--baud"));
      // A missing value and an unknown rate both leave the baud empty, so the one check below
      // refuses both.
      line.baud = rate ? baudRateNamed(*rate) : std::nullopt;
      if (!line.baud) {
        return refuse(QStringLiteral("--baud takes one of the rates %1")
                          .arg(QStringList(BaudRateStrings.begin(), BaudRateStrings.end())
                                   .join(QStringLiteral(", "))));
      }
    } else if (beforeQt && !argument.startsWith(QLatin1String("--"))) {
      // This could be a Qt option or its value, such as "offscreen", so it is neither stored nor
      // refused yet.
      continue;
    } else if (argument.startsWith(u'-') && argument != QLatin1String("-")) {
      return refuse(QStringLiteral("unknown option %1").arg(argument));
    } else if (line.port.isEmpty()) {
      line.port = argument;
    } else {
      return refuse(QStringLiteral("one port at a time (%1, then %2)").arg(line.port, argument));
    }
  }
  // Checked after the loop so that --baud may come before its PORT. In the early read ports were
  // skipped, so an empty one proves nothing.
  if (line.baud && line.port.isEmpty() && !beforeQt) {
    return refuse(QStringLiteral("--baud goes with a PORT"));
  }
  return line;
}

}  // namespace quillet
