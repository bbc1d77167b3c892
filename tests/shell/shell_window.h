#pragma once

#include "screens/velmora_app.h"

#include <QByteArray>
#include <QColor>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QUrl>
#include <memory>

// A window offscreen that shows the main window shell while someone is signed in (the
// application root's rule, reduced to what the shell needs), with the lookups and real mouse
// clicks the screen tests use. Needs the VelmoraApp instance (ShellRig) to exist first.
class ShellWindow final {
public:
    static inline const QByteArray Qml = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velmora

ApplicationWindow {
    width: 980
    height: 620
    visible: true
    Material.theme: Material.Dark
    Material.accent: "#EFB323"

    StackView {
        id: pages

        objectName: "pages"
        anchors.fill: parent
        initialItem: Loader {
            objectName: "gate"
            active: VelmoraApp.auth.hasUser
            sourceComponent: Component {
                WindowsShell {
                    stack: pages
                }
            }
        }
    }
}
)";

    ~ShellWindow()
    {
        window.reset();
        engine.reset();
    }

    [[nodiscard]] bool open()
    {
        engine = std::make_unique<QQmlEngine>();
        VelmoraApp::prepareEngine(*engine);
        QQmlComponent component(engine.get());
        component.setData(Qml, QUrl(QStringLiteral("qrc:/shell-test/Window.qml")));
        window.reset(qobject_cast<QQuickWindow *>(component.create()));
        if (!window) {
            qWarning().noquote() << component.errorString();
            return false;
        }
        return QTest::qWaitForWindowExposed(window.get());
    }

    // The first object of that name under the window's content or its popups' overlay.
    QObject *find(const QString &name) const { return findIn(window->contentItem(), name); }
    QQuickItem *item(const QString &name) const { return qobject_cast<QQuickItem *>(find(name)); }

    QString text(const QString &name) const
    {
        QObject *found = find(name);
        return found ? found->property("text").toString() : QStringLiteral("<no %1>").arg(name);
    }

    bool shown(const QString &name) const
    {
        QQuickItem *found = item(name);
        return found && found->isVisible();
    }

    // The shell's current page.
    QString page() const
    {
        QQuickItem *content = item(QStringLiteral("shellContent"));
        if (!content)
            return QStringLiteral("<no shell>");
        auto *current = content->property("item").value<QQuickItem *>();
        return current ? current->objectName() : QString();
    }

    // The item on top of the window's page stack.
    QString topScreen() const
    {
        QObject *stack = find(QStringLiteral("pages"));
        auto *top = stack ? stack->property("currentItem").value<QQuickItem *>() : nullptr;
        return top ? top->objectName() : QString();
    }

    // A real mouse click in the middle of a visible item.
    void click(const QString &name) const
    {
        QQuickItem *target = item(name);
        QVERIFY2(target, qPrintable(name));
        QVERIFY2(target->isVisible(), qPrintable(name));
        const QPointF centre =
            target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre.toPoint());
    }

    // Colours compared as 8-bit ARGB, the precision the screens are written in.
    static QRgb argb(const QVariant &colour) { return colour.value<QColor>().rgba(); }

    static QObject *findIn(QObject *root, const QString &name)
    {
        if (!root)
            return nullptr;
        if (root->objectName() == name)
            return root;
        if (auto *item = qobject_cast<QQuickItem *>(root)) {
            for (QQuickItem *child : item->childItems())
                if (QObject *found = findIn(child, name))
                    return found;
        }
        for (QObject *child : root->children())
            if (QObject *found = findIn(child, name))
                return found;
        return nullptr;
    }

    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
};
