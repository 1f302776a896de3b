#include "program/QtMessageLog.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <cstdio>

#include "common/Log.h"

namespace {

void LogQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  const QByteArray message = text.toUtf8();
  const char* level = kLogDebug;
  switch (type) {
    case QtDebugMsg:
      break;
    case QtInfoMsg:
      level = kLogInfo;
      break;
    case QtWarningMsg:
      level = kLogWarning;
      break;
    case QtCriticalMsg:
    case QtFatalMsg:
      level = kLogFatal;
      std::fprintf(stderr, "Velmora: %s\n", message.constData());
      break;
  }
  // Release builds of Qt leave out the file and function; the category
  // ("qt.qpa.xcb", "default") tells which part of Qt spoke.
  WriteLog(level, context.file ? context.file : "Qt", context.line, context.category ? context.category : "Qt",
           message.constData());
}

}  // namespace

void SendQtMessagesToLog() { qInstallMessageHandler(LogQtMessage); }
