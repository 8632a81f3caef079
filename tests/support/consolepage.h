// A web page for tests that keeps what its scripts write to the console, so a
// test can wait for a script's notice and show the page's errors on failure.
#pragma once

#include <QString>
#include <QStringList>
#include <QWebEnginePage>

#include <algorithm>
#include <vector>

namespace tabletmap::test {

// `Page` is the page class under test: QWebEnginePage, or the window's own.
template <typename Page = QWebEnginePage>
class ConsolePage : public Page {
 public:
  using Page::Page;
  using Level = QWebEnginePage::JavaScriptConsoleMessageLevel;

  struct Message {
    Level level = QWebEnginePage::InfoMessageLevel;
    QString text;
    QString source;
    int line = 0;
  };
  std::vector<Message> messages;

  // True when a script wrote exactly this text.
  [[nodiscard]] bool Logged(const QString& text) const {
    return std::any_of(messages.begin(), messages.end(),
                       [&text](const Message& message) { return message.text == text; });
  }

  // Errors raised by scripts; failed resource loads are expected without a network.
  [[nodiscard]] QStringList ScriptErrors() const {
    QStringList errors;
    for (const Message& message : messages) {
      if (message.level == QWebEnginePage::ErrorMessageLevel &&
          !message.text.startsWith(QLatin1String("Failed to load resource"))) {
        errors << Described(message);
      }
    }
    return errors;
  }

  // Every message with where it came from, for a failure's explanation.
  [[nodiscard]] QString Transcript() const {
    QStringList lines;
    for (const Message& message : messages) {
      lines << Described(message);
    }
    return lines.join(QStringLiteral(" | "));
  }

 protected:
  void javaScriptConsoleMessage(Level level, const QString& message, int lineNumber,
                                const QString& sourceID) override {
    messages.push_back({level, message, sourceID, lineNumber});
  }

 private:
  static QString Described(const Message& message) {
    return QStringLiteral("%1 (%2:%3)").arg(message.text, message.source).arg(message.line);
  }
};

}  // namespace tabletmap::test
