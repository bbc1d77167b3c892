import QtQuick

// The main window's content while someone is signed in.
Rectangle {
    color: "#081729"
}
