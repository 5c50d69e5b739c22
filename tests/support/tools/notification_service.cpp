// A notification service for tests, on the session bus it is given: it
// answers Notify with an id, writes "<summary>|<body>" to stdout, and then
// acts as if the user clicked the notification (ActionInvoked "default").
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <cstdio>

class Notifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public slots:
  uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
              const QStringList&, const QVariantMap&, int) {
    uint id = ++last_;
    std::printf("%s|%s\n", summary.toUtf8().constData(), body.toUtf8().constData());
    std::fflush(stdout);
    QTimer::singleShot(0, this, [id] {
      QDBusMessage clicked = QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                                        "org.freedesktop.Notifications", "ActionInvoked");
      clicked << id << QString("default");
      QDBusConnection::sessionBus().send(clicked);
    });
    return id;
  }
  QStringList GetCapabilities() { return {"actions", "body"}; }

 private:
  uint last_ = 0;
};

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  Notifications service;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.registerObject("/org/freedesktop/Notifications", &service, QDBusConnection::ExportAllSlots) ||
      !bus.registerService("org.freedesktop.Notifications")) {
    std::fprintf(stderr, "cannot register on the bus\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}

#include "notification_service.moc"
