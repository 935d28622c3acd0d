// THotPanels: a stack of switchable sections inside a host widget. Each section is a header strip
// (background picture, icon, check box or hidden button, caption, indicator) over a body the caller
// made; the stack places them by hand, one under the other, and reports its total height through a
// hook so that the window can fit itself around it.
//
// A section that is off keeps its height; its body turns grey and the body's direct children are
// disabled. Arranging enables every direct child again first, so bodies hold containers (group
// boxes, page controls) and not leaf controls: a control disabled on its own inside a container then
// stays disabled whatever the section does.
#pragma once

#include <string>
#include <vector>

#include <QImage>
#include <QPointer>

#include "Colors.h"

class QCheckBox;
class QFrame;
class QLabel;
class QObject;
class QPushButton;
class QWidget;
class TImage;
class THotPanelsEvents;

struct THotPanelItem {
  QWidget* Body = nullptr;          // not owned; its parent stays the host
  QFrame* Header = nullptr;
  QLabel* Caption = nullptr;
  QCheckBox* CheckBox = nullptr;    // exactly one of CheckBox and Button exists
  QFrame* Indicator = nullptr;
  TImage* Background = nullptr;
  QPushButton* Button = nullptr;    // focusable, at x = -100 so it is never seen
  TImage* Icon = nullptr;
  bool On = false;
};

class THotPanels {
 public:
  // The height hook: called with its context and the new total height.
  using THeightHook = void (*)(void* context, int height);

  static constexpr int LargeHeaderHeight = 30;
  static constexpr int SmallHeaderHeight = 20;

  explicit THotPanels(QWidget* host);
  ~THotPanels();
  THotPanels(const THotPanels&) = delete;
  THotPanels& operator=(const THotPanels&) = delete;

  // Adds a section over the body (placed at the host's width) and returns its index. The caption
  // may carry an accelerator ("&Phone Software"). A section without a check box shows its indicator.
  int AddPanel(QWidget* body, const std::string& caption, const QImage& icon, bool withCheckBox);

  void BeginUpdate();
  void EndUpdate();
  // Lays the stack out from the host's top; nothing while an update is open.
  void Arrange();
  // The next arrangement reports its height even when unchanged.
  void ResetHeight();
  void SetOnHeightChange(THeightHook hook, void* context);
  void SetHeaderColor(TColor color);
  // The picture shown stretched behind every header; a null image clears them.
  void SetHeaderPicture(const QImage& picture);
  void SetPanelOn(int index, bool on);
  // Sets the check box with no handler run and updates the indicator; the on-state stays.
  void SetChecked(int index, bool state);
  bool IsChecked(int index) const;
  void UpdateIndicator(int index);
  // Read-only support: disabling switches every section off; enabling turns on those whose box is
  // checked.
  void EnableAll(bool enable);
  void SetLargeHeaders(bool large);

  // Handlers bound to the controls the stack makes; public so that a window can run them as the
  // operator would.
  void HeaderClick(QObject* sender);
  void CheckBoxEnter(int index);
  void CheckBoxExit(int index);
  void CheckBoxClick(int index);
  void ButtonEnter(int index);
  void ButtonExit(int index);
  void ButtonClick(int index);
  void ShowFocusFrame(QWidget* control);
  void HideFocusFrame();

  int Count() const { return static_cast<int>(Items.size()); }
  int TotalHeight() const { return Total; }
  bool LargeHeaders() const { return Large; }
  bool IsOn(int index) const;
  const THotPanelItem& Item(int index) const { return Items.at(static_cast<size_t>(index)); }
  QWidget* Host() const { return HostControl; }
  QWidget* FocusFrame() const { return Frame; }

 private:
  friend class THotPanelsEvents;
  bool Valid(int index) const { return index >= 0 && index < Count(); }
  int HeaderHeight() const { return Large ? LargeHeaderHeight : SmallHeaderHeight; }
  void PlaceHeader(THotPanelItem& item);
  void Widen();
  static void Paint(QWidget* w, TColor color);

  int Total = 0;
  std::vector<THotPanelItem> Items;
  bool Updating = false;
  QPointer<QWidget> HostControl;
  TColor HeaderColor = clBtnFace;
  QImage HeaderPicture;
  THeightHook Hook = nullptr;
  void* HookContext = nullptr;
  int LastHeight = -1;
  QPointer<QWidget> Frame;
  bool Large = true;
  QPointer<THotPanelsEvents> Events;
};
