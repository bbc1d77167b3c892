#pragma once

class QQuickWindow;
class QWindow;

// How the application's one top-level window appears, and comes back.
namespace MainWindow {

// Centres the window on the available area of its screen.
void placeCentred(QWindow *window);

// Shows the window so that it never appears before its first frame: it stays fully
// transparent until that frame is drawn, then turns opaque and takes the focus.
void showAfterFirstFrame(QQuickWindow *window);

// Shows a hidden or minimised window, raises it above the others and gives it the focus.
void bringToFront(QWindow *window);

} // namespace MainWindow
