#pragma once
// The screen of one cleaning module: a header with the module's chip, title
// and its Scan or Stop button; the banners; what the model's phase shows
// (idle, progress, results, summary, failure, refused folder); and, with
// results, the footer with the selection and the Clean up button, which asks
// inside the window before the model moves anything.
//
// A thin view over its ModuleViewModel: the model scans, cleans, sorts,
// groups, searches and selects; the screen keeps only its own view state
// (folded groups, expanded folders, whether the confirmation is up) and the
// last snapshot of the running applications, which it takes off the main
// thread when it is shown and whenever the number of items changes. The
// results are one list view over one model (ResultsList), or the gallery or
// the language list for the two modules that show theirs differently.
//
// Main thread only. The screen holds its model; the model outlives it in the
// window's module store.

#include "ItemRow.h"
#include "ModuleViewModel.h"

#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QStackedWidget;

namespace dravelyn {

class Banner;
class BrandButton;
class BrandConfirm;
class DoneView;
class GalleryView;
class IdleView;
class LanguageListView;
class NeedsAccessView;
class PlaceholderView;
class PresentedFlag;
class ResultsView;
class ScanningView;
class SearchField;
class SortBar;
class ThumbnailCache;

class ModuleDetailView : public QWidget {
    Q_OBJECT
public:
    // What fills the content area.
    enum class Content { idle, progress, nothingToClean, keepList, gallery, list, done, failed, needsAccess };
    static Content contentFor(const ModuleViewModel::Phase& phase, bool itemsEmpty,
                              ModuleViewModel::ResultsStyle style);

    // `thumbnails` defaults to the application's shared cache.
    explicit ModuleDetailView(std::shared_ptr<ModuleViewModel> model, ThumbnailCache* thumbnails = nullptr,
                              QWidget* parent = nullptr);
    ~ModuleDetailView() override;

    ModuleViewModel& viewModel() const { return *m_model; }
    Content content() const { return m_content; }

    // Parts, for the tests and the keyboard.
    BrandButton* scanButton() const { return m_scanButton; }
    Banner* warningBanner() const { return m_warning; }
    Banner* infoBanner() const { return m_info; }
    QWidget* footer() const { return m_footer; }
    BrandButton* selectAllButton() const { return m_selectAll; }
    BrandButton* selectNoneButton() const { return m_selectNone; }
    BrandButton* cleanButton() const { return m_clean; }
    QLabel* selectedCountLabel() const { return m_selectedCount; }
    QLabel* selectedSizeLabel() const { return m_selectedSize; }
    IdleView* idleView() const { return m_idle; }
    ScanningView* scanningView() const { return m_scanning; }
    PlaceholderView* placeholderView() const { return m_placeholder; }
    NeedsAccessView* needsAccessView() const { return m_needsAccess; }
    DoneView* doneView() const { return m_done; }
    SortBar* sortBar() const { return m_sortBar; }
    ResultsView* resultsView() const { return m_results; }
    GalleryView* galleryView() const { return m_gallery; }
    LanguageListView* keepListView() const { return m_keepList; }
    // The search field of the results view shown for this module.
    SearchField* searchField() const { return m_search; }

    // The cleanup confirmation.
    PresentedFlag* confirmFlag() const { return m_confirmFlag; }
    BrandConfirm* confirmation() const { return m_confirm; }
    QString cleanConfirmMessage() const;
    // What Clean up does: shows the confirmation.
    void requestClean();

    // The running applications as last read.
    const RunningSnapshot& running() const { return m_running; }
    // Reads them again, off the main thread.
    void refreshRunningApps();

signals:
    // A snapshot of the running applications has been applied.
    void runningAppsRefreshed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Receiver {
        ModuleDetailView* view;
    };

    QWidget* buildHeader();
    QWidget* buildFooter();
    QWidget* buildResultsPage();
    void applyRunning(RunningSnapshot snapshot);
    void syncPhase();
    void syncHeader();
    void syncBanners();
    void syncFooter();
    void syncItemsCount();
    void sayWhatStays(int position);

    std::shared_ptr<ModuleViewModel> m_model;
    ThumbnailCache* m_thumbnails;
    Content m_content = Content::idle;
    RunningSnapshot m_running;
    std::shared_ptr<Receiver> m_receiver;
    std::uint64_t m_runningRequest = 0;
    std::size_t m_itemCount = 0;
    QPixmap m_background;

    BrandButton* m_scanButton = nullptr;
    Banner* m_warning = nullptr;
    Banner* m_info = nullptr;
    QStackedWidget* m_stack = nullptr;
    IdleView* m_idle = nullptr;
    ScanningView* m_scanning = nullptr;
    PlaceholderView* m_placeholder = nullptr;
    NeedsAccessView* m_needsAccess = nullptr;
    DoneView* m_done = nullptr;
    QWidget* m_resultsPage = nullptr;
    SortBar* m_sortBar = nullptr;
    ResultsView* m_results = nullptr;
    GalleryView* m_gallery = nullptr;
    LanguageListView* m_keepList = nullptr;
    SearchField* m_search = nullptr;
    QWidget* m_footer = nullptr;
    BrandButton* m_selectAll = nullptr;
    BrandButton* m_selectNone = nullptr;
    BrandButton* m_clean = nullptr;
    QLabel* m_selectedCount = nullptr;
    QLabel* m_selectedSize = nullptr;
    PresentedFlag* m_confirmFlag = nullptr;
    BrandConfirm* m_confirm = nullptr;
};

} // namespace dravelyn
