// The camera, capture-size and application-window pickers on the offscreen
// platform, against a recording publish manager behind the proxy and a
// recording host in place of the main window.
#include <QApplication>
#include <QListWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ScreenCaptureProxy.h"
#include "platform/duilib/list_controls.h"
#include "tests/app/fake_publish_manager.h"
#include "tests/ui/main_window_wiring.h"
#include "ui/CameraDevWnd.h"
#include "ui/CapResSelectDlg.h"
#include "ui/CapSoftDlg.h"
#include "ui/SourcePickerHost.h"

namespace {

// Keeps every capture-size text and source kind the pickers hand to the host, in call order, so a
// test can compare the whole history at once.
struct RecordingHost : ISourcePickerHost {
  std::vector<std::wstring> sizes;
  std::vector<int> sources;
  void ApplyCaptureSize(const std::wstring& text) override { sizes.push_back(text); }
  void SwitchSource(int kind) override { sources.push_back(kind); }
};

// Two cameras (or none), and the handles it was asked to capture.
struct PickerManager : FakePublishManager {
  // Each handle passed to SetCaptureWindow, in order; empty means no window was shared.
  std::vector<HWND> captured;
  // The names GetCamList reports. A test can clear this and call RefreshDeviceLists to get a
  // machine without cameras, and init puts both names back.
  std::vector<const wchar_t*> cameras{L"Cam A", L"Cam B"};
  void SetCaptureWindow(HWND window) override { captured.push_back(window); }
  // Hands out the vector's own storage, so the pointers stay valid only until cameras next
  // changes. It always returns 0.
  int GetCamList(const wchar_t*** names, unsigned* count) override {
    *names = cameras.data();
    *count = static_cast<unsigned>(cameras.size());
    return 0;
  }
};

// The owner a picker reports to: records what is posted to it.
struct OwnerWindow : WindowImplBase {
  // Only messages at or above WM_USER, with their wParam, so window-system traffic never enters
  // the comparisons.
  std::vector<std::pair<UINT, WPARAM>> posted;
  const wchar_t* GetWindowClassName() const override { return L"Owner"; }
  std::wstring GetSkinFile() override { return L"exitDlg.xml"; }
  LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM, bool&) override {
    if (message >= WM_USER) posted.emplace_back(message, wParam);
    return 0;
  }
};

// The test allocates this dialog with new and never deletes it. The flag is how a test learns that
// the dialog has closed and been destroyed.
struct WatchedSoftDlg : CCapSoftDlg {
  WatchedSoftDlg(std::shared_ptr<CScreenCaptureProxy> proxy, ISourcePickerHost* host, TopLevelWindowLister lister,
                 bool* deleted)
      : CCapSoftDlg(std::move(proxy), host, std::move(lister)), deleted(deleted) {}
  // Writes through a pointer to a local in pickAndClose. That lambda waits for the flag before
  // returning, so the local outlives the dialog.
  ~WatchedSoftDlg() override { *deleted = true; }
  bool* deleted;
};

// Null when no control has that name or it is not a CItemListUI.
CItemListUI* List(WindowImplBase& wnd, const wchar_t* name) {
  return dynamic_cast<CItemListUI*>(wnd.GetPaintManager().FindControl(name));
}
// As the presenter picks a row.
void Pick(CItemListUI* list, int row) { static_cast<QListWidget*>(list->GetWidget())->setCurrentRow(row); }
// The control must exist, since FindControl's result is used without a check.
void Click(WindowImplBase& wnd, const wchar_t* name) {
  QTest::mouseClick(wnd.GetPaintManager().FindControl(name)->GetWidget(), Qt::LeftButton);
}
// Row texts in display order, placeholder rows included.
std::vector<std::wstring> Texts(CItemListUI* list) {
  std::vector<std::wstring> texts;
  for (int i = 0; i < list->GetCount(); ++i) texts.push_back(list->GetItemAt(i)->GetText());
  return texts;
}

}  // namespace

class SourcePickersTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir m_folder;
  std::unique_ptr<CUserConfig> m_config;
  PickerManager m_manager;
  ProgramEventQueue m_events;
  std::shared_ptr<CScreenCaptureProxy> m_proxy;
  RecordingHost m_host;

  // Read-modify-write, so every other stored setting keeps its value.
  void Configure(int camIndex, int sizeIndex, int lockMode) {
    UserConfigValues values = m_config->Get();
    values.camIndex = camIndex;
    values.selectResolutionIndex = sizeIndex;
    values.lockMode = lockMode;
    m_config->Set(values);
  }

 private slots:
  void init() {
    m_config = std::make_unique<CUserConfig>(m_folder.path().toStdString(), 1366, 768);
    m_proxy =
        std::make_shared<CScreenCaptureProxy>(nullptr, WiringOverManagerWithDefaultSettings(&m_manager, &m_events));
    // ClearCalls runs after Init, so call counts such as ScreenCaptureAuxB only see what the test
    // itself causes.
    m_proxy->Init(0, 0, 0);
    m_manager.ClearCalls();
    m_manager.cameras = {L"Cam A", L"Cam B"};
    m_host = RecordingHost{};
  }
  // Drops this test's proxy before init builds a fresh one over the same manager.
  void cleanup() { m_proxy.reset(); }

  void cameraPickerSelectsTheConfiguredCameraAndAsksItsOwnerToSwitch() {
    Configure(1, 0, 0);
    OwnerWindow owner;
    QVERIFY(owner.Create(0, L"Owner", UI_WNDSTYLE_FRAME, 0));
    CCameraDevWnd picker(m_proxy, *m_config);
    QVERIFY(picker.Create(owner.GetHWND(), L"CameraDev", UI_WNDSTYLE_DIALOG, 0));
    CItemListUI* list = List(picker, L"cameraList");
    QCOMPARE(Texts(list), (std::vector<std::wstring>{L"Cam A", L"Cam B"}));
    QVERIFY(list->GetCurSel() == 1 && m_proxy->CameraIndex() == 1);
    // Selecting index 1 at open writes no camera name; only a pick by the presenter does, as the
    // next steps show.
    QCOMPARE(m_config->Get().camName, std::string());  // selected silently

    Pick(list, 0);
    QCOMPARE(m_config->Get().camName, std::string("Cam A"));
    QVERIFY(m_config->Get().camIndex == 0 && m_proxy->CameraIndex() == 0);
    Click(picker, L"comfirm");
    // Confirm posts one WM_SWITCH_SOURCE with wParam 3 to the owner, then the picker's window goes
    // away.
    QTRY_COMPARE(owner.posted, (std::vector<std::pair<UINT, WPARAM>>{{WM_SWITCH_SOURCE, 3}}));
    QTRY_VERIFY(picker.GetHWND() == 0);
  }

  void cameraPickerCopesWithAStaleIndexAndWithNoCamera() {
    // Index 5 is past the two cameras, so the picker falls back to row 0 and sets the proxy to
    // match.
    Configure(5, 0, 0);  // a camera unplugged since
    CCameraDevWnd stale(m_proxy, *m_config);
    QVERIFY(stale.Create(0, L"CameraDev", UI_WNDSTYLE_DIALOG, 0));
    QVERIFY(List(stale, L"cameraList")->GetCurSel() == 0 && m_proxy->CameraIndex() == 0);

    m_manager.cameras.clear();
    m_proxy->RefreshDeviceLists();
    OwnerWindow owner;
    QVERIFY(owner.Create(0, L"Owner", UI_WNDSTYLE_FRAME, 0));
    CCameraDevWnd none(m_proxy, *m_config);
    QVERIFY(none.Create(owner.GetHWND(), L"CameraDev", UI_WNDSTYLE_DIALOG, 0));
    // It says why there is nothing to choose.
    CControlUI* noCamera = none.GetPaintManager().FindControl(L"noCameraLabel");
    QVERIFY(noCamera && noCamera->IsVisible() && !noCamera->GetText().empty());
    QVERIFY(!List(none, L"cameraList")->IsVisible());
    Click(none, L"comfirm");
    // Posted messages arrive in order. If the list holds only this marker, the picker posted
    // nothing when confirmed without a camera.
    owner.PostMessageW(WM_USER + 9);  // arrives after anything the picker posted
    QTRY_COMPARE(owner.posted, (std::vector<std::pair<UINT, WPARAM>>{{WM_USER + 9, 0}}));
  }

  void sizePickerAppliesChoicesAndIsFixedWhileLocked() {
    Configure(0, 0, 0);
    CCapResSelectDlg dlg(&m_host, m_proxy, *m_config);
    QVERIFY(dlg.Create(0, L"CapResSelectDlg", UI_WNDSTYLE_DIALOG, 0));
    CItemListUI* list = List(dlg, L"resolutionList");
    QVERIFY(list->IsEnabled() && list->GetCurSel() == 0 && m_host.sizes.empty());
    Pick(list, list->GetCount() - 1);
    QCOMPARE(m_config->Get().selectResolutionIndex, list->GetCount() - 1);
    Click(dlg, L"comfirm");
    // With no size applied at open, one pick and one confirm leave two identical size texts and a
    // single desktop switch.
    QCOMPARE(m_host.sizes, (std::vector<std::wstring>{L"全屏", L"全屏"}));
    QCOMPARE(m_host.sources, (std::vector<int>{ISourcePickerHost::kSourceDesktop}));
    QCOMPARE(m_manager.Count("ScreenCaptureAuxB"), 1);
    QTRY_VERIFY(dlg.GetHWND() == 0);

    for (int mode : {1, 2}) {
      // Both lock modes disable the list. Index 99 matches no row, so nothing is selected and
      // confirming applies no size.
      Configure(0, 99, mode);  // an index this screen does not offer
      CCapResSelectDlg locked(&m_host, m_proxy, *m_config);
      QVERIFY(locked.Create(0, L"CapResSelectDlg", UI_WNDSTYLE_DIALOG, 0));
      QVERIFY(!List(locked, L"resolutionList")->IsEnabled());
      Click(locked, L"comfirm");  // nothing selected: nothing to apply
      QTRY_VERIFY(locked.GetHWND() == 0);
    }
    // The counts from the unlocked run are unchanged, so neither locked dialog reached the host.
    QVERIFY(m_host.sizes.size() == 2 && m_host.sources.size() == 1);
  }

  void softwarePickerListsTitlesOnceAndSharesTheWindowConfirmed() {
    // Handle 12 has an empty title and 14 repeats 11's title. The list shows the placeholder, then
    // each non-empty title once, not in desktop order.
    std::vector<TopLevelWindow> desktop{{11, L"编辑器"}, {12, L""}, {13, L"Browser"}, {14, L"编辑器"}};
    // Opens a picker, picks the rows and closes it with that button; the
    // desktop may change in between.
    auto pickAndClose = [&](std::vector<int> rows, const wchar_t* button, std::function<void()> meanwhile = {}) {
      bool deleted = false;
      // The lister captures desktop by reference, so changes made by meanwhile are seen when the
      // dialog looks again.
      auto* dlg = new WatchedSoftDlg(m_proxy, &m_host, [&] { return desktop; }, &deleted);
      QVERIFY(dlg->Create(0, L"CapSoftDlg", UI_WNDSTYLE_DIALOG, 0));
      CItemListUI* list = List(*dlg, L"softwareList");
      QCOMPARE(Texts(list), (std::vector<std::wstring>{L"请选择", L"Browser", L"编辑器"}));
      QCOMPARE(list->GetCurSel(), 0);
      for (int row : rows) Pick(list, row);
      if (meanwhile) meanwhile();
      Click(*dlg, button);
      QTRY_VERIFY(deleted);
    };
    pickAndClose({1}, L"cancel");  // 取消 leaves what goes on air as it was
    pickAndClose({1, 0}, L"comfirm");  // "请选择" shares nothing
    QVERIFY(m_manager.captured.empty() && m_proxy->SharedWindow() == 0);
    // The chosen window closes while the list is open.
    pickAndClose({2}, L"comfirm", [&] { desktop.pop_back(); });
    QVERIFY(m_manager.captured.empty());
    // The last pick counts: row 1 is Browser, handle 13.
    pickAndClose({2, 1}, L"comfirm");
    QCOMPARE(m_manager.captured, (std::vector<HWND>{13}));
    QCOMPARE(m_proxy->SharedWindow(), HWND{13});
    QCOMPARE(m_manager.Count("ShowCaptureFrame(1)"), 1);  // the library outlines it
    // Three of the four closes reported a desktop switch to the host.
    QCOMPARE(m_host.sources, std::vector<int>(3, ISourcePickerHost::kSourceDesktop));
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Set before any window is created, because the windows load their skin files from this folder.
  CPaintManagerUI::SetResourcePath(VELMORA_SKIN_DIR);
  SourcePickersTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "source_pickers_test.moc"
