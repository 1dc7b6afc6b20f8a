/*
 * Shows the link engine's monitor model and passes the page's device operations on to that engine.
 * Each model change only schedules a refresh. A single-shot timer keeps RefreshNow, which copies
 * one model snapshot into every control, to at most one run per kRefreshIntervalMs. A second timer
 * feeds the snapshot's load figures into the history plot every kHistorySampleMs. Control handlers
 * write the user's choice into the model or engine and then refresh at once. m_updatingControls
 * marks the control changes a refresh makes itself, so their signals do not flow back into the
 * model.
 */
#include "pages/can_monitor.h"

#include "pages/load_history.h"
#include "pages/monitor_filter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QScrollBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

// The engine is built in the initialiser, before BuildControls, so Model() is valid for every
// connection made there.
CCanMonitor::CCanMonitor(const PageContext& context, AdapterFactory factory, LinkTimings timings, QWidget* parent)
    : CTabBaseClass(context, parent),
      m_engine(std::make_unique<CLinkEngine>(Image(), Prompt(), std::move(factory), std::move(timings)))
{
    BuildControls();

    // Single-shot: a burst of changes arms the timer once, and RefreshNow stops it again.
    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, &CCanMonitor::RefreshNow);
    // Many changes inside one interval cost a single RefreshNow instead of one each.
    connect(&Model(), &CMonitorModel::changed, this, &CCanMonitor::ScheduleRefresh);
    m_historyTimer.setInterval(kHistorySampleMs);
    connect(&m_historyTimer, &QTimer::timeout, this, &CCanMonitor::SampleHistory);
    m_historyTimer.start();

    // The adapter named in the settings is opened; the page starts in the load view.
    m_engine->InitialiseInterface();
    // The engine's own handler is called here, not this page's OnMonitorOn. The RefreshNow that
    // follows shows the state it produced.
    m_engine->OnMonitorOn();
    RefreshNow();
}

CCanMonitor::~CCanMonitor()
{
    // The engine stops its receive threads; nothing of this page may be touched afterwards.
    disconnect(&Model(), nullptr, this, nullptr);
    // The model lives inside the engine, so the disconnect must come before reset, while Model()
    // can still be reached.
    m_engine.reset();
}

void CCanMonitor::BuildControls()
{
    m_monitorOn = new QCheckBox(QStringLiteral("Monitor On"), this);
    m_filterOn = new QCheckBox(QStringLiteral("Filter On"), this);
    m_filterButton = new QPushButton(QStringLiteral("Filter"), this);
    auto* adapterLabel = new QLabel(QStringLiteral("CAN Bus Adapter"), this);
    m_adapterCombo = new QComboBox(this);
    m_adapterCombo->setMinimumContentsLength(24);
    m_refreshButton = new QPushButton(QStringLiteral("Refresh"), this);
    m_openButton = new QPushButton(QStringLiteral("Open"), this);
    m_closeButton = new QPushButton(QStringLiteral("Close"), this);
    m_clearButton = new QPushButton(QStringLiteral("Clear"), this);
    // With autoDefault off, none of these buttons becomes the default button when it takes focus
    // in a dialog.
    for (QPushButton* b : {m_filterButton, m_refreshButton, m_openButton, m_closeButton, m_clearButton})
        b->setAutoDefault(false);
    adapterLabel->setBuddy(m_adapterCombo);
    // The box keeps its width whatever the adapters' names (a long one shows in full when the
    // list opens), so that the window never needs another width for it.
    m_adapterCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);

    m_list = new QListWidget(this);
    m_list->setAccessibleName(QStringLiteral("Bus Traffic"));
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // The dialog's font with a fixed-width face, so that the columns line up.
    QFont listFont = m_list->font();
    listFont.setFamily(QStringLiteral("Courier New"));
    listFont.setStyleHint(QFont::TypeWriter);
    listFont.setFixedPitch(true);
    m_list->setFont(listFont);
    {
        const QFontMetrics fm(listFont);
        // The width is a line formatted from a default frame, plus three digit widths of spare
        // room, the always-shown scroll bar and both frame edges.
        const QString widest = QString::fromStdString(CMonitorModel::FormatMonitorLine(CanFrame{}, "RX:"));
        m_list->setMinimumWidth(fm.horizontalAdvance(widest) + fm.horizontalAdvance(QLatin1Char('0')) * 3 +
                                m_list->verticalScrollBar()->sizeHint().width() + 2 * m_list->frameWidth());
        // Tall enough for kMaxLines lines, one spare line and the frame, so a full list fits
        // without scrolling.
        m_list->setMinimumHeight(fm.lineSpacing() * (CMonitorModel::kMaxLines + 1) + 2 * m_list->frameWidth());
    }

    // Load view: the bar with its scale, the two figures, and the history beside them.
    m_loadBar = new QProgressBar(this);
    m_loadBar->setOrientation(Qt::Vertical);
    m_loadBar->setRange(0, 100);
    m_loadBar->setValue(0);
    m_loadBar->setTextVisible(false);
    auto* top = new QLabel(QStringLiteral("100%"), this);
    auto* bottom = new QLabel(QStringLiteral("0%"), this);
    auto* readHeading = new QLabel(QStringLiteral("Read"), this);
    auto* writeHeading = new QLabel(QStringLiteral("Write"), this);
    m_readLoad = new QLabel(QStringLiteral("0%"), this);
    m_writeLoad = new QLabel(QStringLiteral("0%"), this);
    for (QLabel* l : {readHeading, writeHeading, m_readLoad, m_writeLoad})
        l->setAlignment(Qt::AlignCenter);
    // Wide enough for "1000%" with 8 pixels spare, so the figure labels keep their size as the
    // load text changes.
    const int figureWidth = fontMetrics().horizontalAdvance(QStringLiteral("1000%")) + 8;
    m_readLoad->setMinimumWidth(figureWidth);
    m_writeLoad->setMinimumWidth(figureWidth);
    m_loadBar->setAccessibleName(QStringLiteral("Bus Load"));
    readHeading->setBuddy(m_readLoad);
    writeHeading->setBuddy(m_writeLoad);
    m_history = new CLoadHistoryPlot(kHistorySampleMs, this);
    m_history->setAccessibleName(QStringLiteral("Bus Load History"));
    // The widgets shown only in the load view. RefreshNow shows or hides them together from the
    // snapshot.
    m_loadWidgets = {m_loadBar, top, bottom, readHeading, writeHeading, m_readLoad, m_writeLoad, m_history};

    m_status = new QLabel(QString::fromLatin1(CMonitorModel::kInitialStatus), this);
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setFrameShape(QFrame::StyledPanel);
    m_status->setMinimumHeight(m_status->sizeHint().height() + 4);

    auto* controls = new QHBoxLayout;
    controls->addWidget(m_monitorOn);
    controls->addWidget(m_filterOn);
    controls->addWidget(m_filterButton);
    controls->addSpacing(16);
    controls->addWidget(adapterLabel);
    controls->addWidget(m_adapterCombo, 1);
    controls->addWidget(m_refreshButton);
    controls->addWidget(m_openButton);
    controls->addWidget(m_closeButton);
    controls->addWidget(m_clearButton);

    auto* scale = new QVBoxLayout;
    scale->addWidget(top, 0, Qt::AlignRight);
    scale->addStretch(1);
    scale->addWidget(bottom, 0, Qt::AlignRight);
    auto* bar = new QHBoxLayout;
    bar->addStretch(1);
    bar->addLayout(scale);
    bar->addWidget(m_loadBar);
    bar->addStretch(1);
    auto* figures = new QGridLayout;
    figures->addWidget(readHeading, 0, 0);
    figures->addWidget(writeHeading, 0, 1);
    figures->addWidget(m_readLoad, 1, 0);
    figures->addWidget(m_writeLoad, 1, 1);
    auto* loadColumn = new QVBoxLayout;
    loadColumn->addLayout(bar, 1);
    loadColumn->addLayout(figures);
    auto* load = new QHBoxLayout;
    load->addLayout(loadColumn);
    load->addWidget(m_history, 1);

    m_middle = new QHBoxLayout;
    m_middle->addWidget(m_list, 3);
    m_middle->addLayout(load, 2);
    // Kept so that RefreshNow can change this layout's stretch inside m_middle.
    m_loadLayout = load;

    auto* page = new QVBoxLayout(this);
    page->addLayout(controls);
    page->addLayout(m_middle, 1);
    page->addWidget(m_status);

    connect(m_monitorOn, &QCheckBox::toggled, this, [this](bool on) {
        // Toggles made by RefreshNow while copying the snapshot are ignored. Only the user's
        // clicks reach the model and the engine.
        if (m_updatingControls)
            return;
        Model().SetMonitorOn(on);
        OnMonitorOn();
    });
    connect(m_filterOn, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_updatingControls)
            Model().SetFilterOn(on);
    });
    connect(m_adapterCombo, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Index -1 appears while the combo is cleared or rebuilt; it is not a choice.
        if (!m_updatingControls && index >= 0)
            Model().SelectAdapter(index);
    });
    connect(m_filterButton, &QPushButton::clicked, this, &CCanMonitor::OnFilter);
    connect(m_refreshButton, &QPushButton::clicked, this, &CCanMonitor::OnRefreshAdapters);
    connect(m_openButton, &QPushButton::clicked, this, &CCanMonitor::OnOpenAdapter);
    connect(m_closeButton, &QPushButton::clicked, this, &CCanMonitor::OnCloseAdapter);
    connect(m_clearButton, &QPushButton::clicked, this, &CCanMonitor::OnClearList);
}

void CCanMonitor::ScheduleRefresh()
{
    // A pending refresh already covers this change.
    if (m_refreshTimer.isActive())
        return;
    // The delay is the interval minus the time since the last refresh, but never below 0. With 200
    // ms, a change 50 ms after a refresh waits 150 ms; one after 300 ms runs on the next
    // event-loop pass. Before the first refresh, a full interval counts as elapsed.
    const qint64 since = m_sinceRefresh.isValid() ? m_sinceRefresh.elapsed() : kRefreshIntervalMs;
    m_refreshTimer.start(static_cast<int>(std::max<qint64>(0, kRefreshIntervalMs - since)));
}

void CCanMonitor::RefreshNow()
{
    // A direct call takes over any pending scheduled refresh. Restarting the clock opens the next
    // throttle window.
    m_refreshTimer.stop();
    m_sinceRefresh.start();
    ++m_refreshCount;
    const CMonitorModel::Snapshot s = Model().GetSnapshot();
    // Set before any control is touched, so the handlers ignore every signal the following updates
    // emit.
    m_updatingControls = true;

    m_monitorOn->setChecked(s.monitorOn);
    m_filterOn->setChecked(s.filterOn);

    // The traffic list: rewrite only the lines that changed.
    const int count = static_cast<int>(s.lines.size());
    // Updates are suspended while items change, so the list repaints once per refresh.
    m_list->setUpdatesEnabled(false);
    // Surplus rows go from the end. takeItem hands the item over, so it is deleted here.
    while (m_list->count() > count)
        delete m_list->takeItem(m_list->count() - 1);
    for (int i = 0; i < count; ++i) {
        const QString text = QString::fromStdString(s.lines[i]);
        if (i < m_list->count()) {
            QListWidgetItem* item = m_list->item(i);
            if (item->text() != text)
                item->setText(text);
        } else {
            m_list->addItem(text);
        }
    }
    m_list->setUpdatesEnabled(true);
    m_list->setEnabled(s.listEnabled);

    for (QWidget* w : m_loadWidgets)
        w->setVisible(s.loadVisible);
    // The traffic list takes the whole width while the load display is hidden (the page keeps
    // its size in both views).
    m_middle->setStretchFactor(m_loadLayout, s.loadVisible ? 2 : 0);
    // Clamped to the bar's range: 130 shows as a full bar and -5 as an empty one.
    m_loadBar->setValue(std::clamp(s.barValue, 0, 100));
    m_readLoad->setText(QString::fromStdString(s.readLoadText));
    m_writeLoad->setText(QString::fromStdString(s.writeLoadText));
    m_status->setText(QString::fromStdString(s.statusText));

    // The adapter list as the adapter filled it.
    bool namesDiffer = m_adapterCombo->count() != static_cast<int>(s.adapterNames.size());
    for (int i = 0; !namesDiffer && i < m_adapterCombo->count(); ++i)
        namesDiffer = m_adapterCombo->itemText(i).toStdString() != s.adapterNames[i];
    if (namesDiffer) {
        m_adapterCombo->clear();
        for (const std::string& name : s.adapterNames)
            m_adapterCombo->addItem(QString::fromStdString(name));
    }
    // This does not call SelectAdapter, because m_updatingControls is still set.
    if (m_adapterCombo->currentIndex() != s.selectedAdapter)
        m_adapterCombo->setCurrentIndex(s.selectedAdapter);

    m_openButton->setEnabled(s.enabled[CMonitorModel::kOpenButton]);
    m_closeButton->setEnabled(s.enabled[CMonitorModel::kCloseButton]);
    m_refreshButton->setEnabled(s.enabled[CMonitorModel::kRefreshButton]);
    m_adapterCombo->setEnabled(s.enabled[CMonitorModel::kAdapterCombo]);
    m_filterOn->setEnabled(s.enabled[CMonitorModel::kFilterOnBox]);

    // Cleared only after every control is set, so the user's later changes reach the model again.
    m_updatingControls = false;
}

void CCanMonitor::SampleHistory()
{
    // Samples whatever the model holds at each tick, independent of the refresh throttling.
    const CMonitorModel::Snapshot s = Model().GetSnapshot();
    m_history->AddSample(s.readLoad, s.writeLoad);
}

// ---- page operations ---------------------------------------------------------------------

void CCanMonitor::Shutdown()
{
    m_engine->Shutdown();
}

void CCanMonitor::DeviceRead()
{
    m_engine->DeviceRead();
}

void CCanMonitor::DeviceWrite(bool adminMode)
{
    m_engine->DeviceWrite(adminMode);
}

void CCanMonitor::DeviceReset()
{
    m_engine->DeviceReset();
}

void CCanMonitor::UploadFirmware(std::string path)
{
    m_engine->UploadFirmware(path);
}

void CCanMonitor::SetLeds(std::uint32_t green, std::uint32_t red)
{
    m_engine->SetLeds(green, red);
}

void CCanMonitor::InterfaceChanged()
{
    m_engine->InterfaceChanged();
}

void CCanMonitor::PageHidden()
{
    m_engine->PageHidden();
}

void CCanMonitor::PageShown()
{
    m_engine->PageShown();
    // The engine is told first, so the refresh shows the state it set up for the visible page.
    RefreshNow();
}

// ---- control handlers --------------------------------------------------------------------

void CCanMonitor::OnMonitorOn()
{
    m_engine->OnMonitorOn();
    // Reached from the Monitor On box after the model already has the new setting, so the engine
    // acts on it.
    RefreshNow();
}

void CCanMonitor::OnClearList()
{
    Model().ClearList();
    RefreshNow();
}

void CCanMonitor::OnFilter()
{
    // The dialog edits this copy in place. The copy is written back after exec whatever exec
    // returns.
    std::array<std::uint32_t, CFilter::kFieldCount> ids = Model().FilterIds();
    CFilter dialog(this, ids);
    dialog.exec();
    Model().SetFilterIds(ids);
}

void CCanMonitor::OnRefreshAdapters()
{
    m_engine->OnRefreshAdapters();
    RefreshNow();
}

void CCanMonitor::OnOpenAdapter()
{
    // The engine opens the adapter, and the refresh then shows the new buttons and status at once.
    m_engine->OnOpenAdapter();
    RefreshNow();
}

void CCanMonitor::OnCloseAdapter()
{
    m_engine->OnCloseAdapter();
    RefreshNow();
}
