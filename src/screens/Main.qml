import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velmora

// The application root (VelmoraVpnApp): the top-level window with its theme and language, a
// page stack whose first page is the gate, and the gate that shows the splash, the sign-in
// screen or the main window as the session and the settings say. Signing in, registering and
// signing out only change the session; the gate follows by itself.
ApplicationWindow {
    id: window

    objectName: "velmoraWindow"
    width: 980
    height: 620
    minimumWidth: 800
    minimumHeight: 560
    title: "Velmora VPN"
    color: Theme.background
    // The application shows the window once it is placed and its first frame is ready.
    visible: false
    locale: Qt.locale(VelmoraApp.settings.language)

    Material.theme: Material.Dark
    Material.accent: Theme.accent
    Material.primary: Theme.accent
    Material.background: Theme.background
    // Button captions as the string table writes them ("Cancel", not "CANCEL"): the style
    // would draw them in capitals. Every control and dialog inherits the window's font.
    font.capitalization: Font.MixedCase

    // While the main window shell is up, the close button only hides the window: the client
    // lives on in the tray. Before anyone signed in it closes as usual. Minimising is left
    // alone.
    onClosing: close => {
        if (VelmoraApp.gatePage === VelmoraApp.Shell) {
            close.accepted = false;
            window.hide();
        }
    }

    StackView {
        id: pages

        objectName: "pages"
        anchors.fill: parent
        initialItem: AuthGate {}
    }

    // Screens pushed over the gate (registration, the server list, the plans) belong to the
    // page under them: when the gate changes page (a sign-out, also one from the tray, or a
    // finished sign-in) they go too.
    Connections {
        target: VelmoraApp

        function onGatePageChanged() {
            pages.pop(null);
        }
    }

    // The screens are named by file, here and in the gate, so that each screen's types are
    // loaded when it is first shown: a signed-in run never loads the sign-in and
    // registration screens, and a run that shows the sign-in screen does not load the shell.
    function pushRegisterScreen() {
        const screen = pages.push(Qt.resolvedUrl("RegisterScreen.qml"));
        screen.closeRequested.connect(() => pages.pop());
        screen.finished.connect(() => pages.pop(null));
    }

    // _AuthGate: one of three pages, chosen again on every notification of the session or
    // the settings. A page that stays chosen keeps its state.
    component AuthGate: Item {
        objectName: "authGate"

        Loader {
            id: page

            objectName: "gatePage"
            anchors.fill: parent
            source: {
                switch (VelmoraApp.gatePage) {
                case VelmoraApp.Shell:
                    return "desktop/WindowsShell.qml";
                case VelmoraApp.SignIn:
                    return "LoginScreen.qml";
                default:
                    return "Splash.qml";
                }
            }
            onLoaded: {
                switch (VelmoraApp.gatePage) {
                case VelmoraApp.Shell:
                    item.stack = pages;
                    break;
                case VelmoraApp.SignIn:
                    item.signUpRequested.connect(window.pushRegisterScreen);
                    break;
                }
            }
        }
    }
}
