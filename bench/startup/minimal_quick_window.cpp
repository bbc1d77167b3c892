// The yardstick of bench_startup: the smallest Qt Quick Controls window built like the
// client (QApplication, the Material style in dark, a window with a label, a field and a
// button). Prints "first-frame" when its first frame is drawn, then ends.

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    engine.loadData(R"(
        import QtQuick
        import QtQuick.Controls
        import QtQuick.Controls.Material
        ApplicationWindow {
            width: 980; height: 620
            title: "Minimal"
            Material.theme: Material.Dark
            Column {
                anchors.centerIn: parent
                spacing: 12
                Label { text: "Sign in" }
                TextField { width: 300; placeholderText: "Email" }
                Button { text: "Go" }
            }
        }
    )");
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (!window)
        return 1;
    QObject::connect(
        window, &QQuickWindow::frameSwapped, &app,
        [] {
            std::puts("first-frame");
            std::fflush(stdout);
            QCoreApplication::exit(0);
        },
        Qt::SingleShotConnection);
    window->show();
    return app.exec();
}
