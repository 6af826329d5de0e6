#pragma once

#include <functional>
#include <memory>

typedef struct _GdkWindow GdkWindow;

namespace platform::x11 {

// What the kiosk mode does to the desktop: the unlock hot key, the application's windows in
// front, the mouse cursor and the keyboard. The X11 implementation acts on the default GDK
// display; tests use a fake. Main thread only.
class KioskDesktop {
 public:
  virtual ~KioskDesktop() = default;

  // Grabs Control+Alt+Super+K on the root window for the life of the object, in every
  // combination with Caps Lock and Num Lock; `pressed` is called on the main thread at each
  // press, also while the keyboard is grabbed. False when another program holds the key or
  // there is no X11 display.
  virtual bool grabHotKey(std::function<void()> pressed) = 0;
  // Raises the application's visible windows and gives the topmost one the input focus.
  virtual void bringToFront() = 0;
  // Hides and shows the mouse cursor on the whole screen.
  virtual void hideCursor() = 0;
  virtual void showCursor() = 0;
  // Takes every key press for the application, so the window manager's shortcuts (switching
  // windows, closing them) reach no other window. False when another program holds the
  // keyboard at this moment. Releasing without a grab does nothing.
  virtual bool grabKeyboard() = 0;
  virtual void releaseKeyboard() = 0;
  // `lost` is called on the main thread each time a window of another program becomes the
  // active one; an empty function stops the watch.
  virtual void watchFocus(std::function<void()> lost) = 0;
};

// The desktop of the default GDK display.
std::unique_ptr<KioskDesktop> makeKioskDesktop();

// Gives the keyboard focus to a mapped window of the application at once, without asking the
// window manager (the unlock panel while the kiosk holds the keyboard). Does nothing for a
// window that is not on the screen or without X11.
void focusWindow(GdkWindow* window);

}  // namespace platform::x11
