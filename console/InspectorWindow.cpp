/*
 * Builds and drives the inspector window. Link::exchanged calls record(), which turns each
 * transaction into frame rows, at most one monitoring event and a statistics count, and parks rows
 * and events in pending vectors. The batch timer's showBatch() moves them into the FrameModel and
 * the event list every kBatchMs, and rebuilds the statistics text at most every kStatsMs. The
 * table views the model through m_filter, so selections are mapped back to model rows. Pause holds
 * rows pending, capped at capacity, while events and statistics keep flowing.
 */
#include "console/InspectorWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <set>

#include "capture/PcapWriter.h"
#include "link/codec/TextCodec.h"
#include "protocol/Vocabulary.h"

namespace korvel::console {

namespace {

// Outcome filter items, in list order after "all".
constexpr std::pair<const char*, protocol::Verdict> kOutcomes[] = {
    {"ok", protocol::Verdict::Accepted},
    {"refused", protocol::Verdict::Refused},
    {"failed", protocol::Verdict::LinkFailure},
    {"sent (no reply awaited)", protocol::Verdict::Sent},
};

// "12:00:00.123  150  card          6ACB68E6"; a failure shows its result code and meaning.
QString eventLine(const host::MonitorEvent& e) {
    // A link failure shows its number and the verdict name for it; every other kind decodes its
    // body bytes through link::fromWire.
    const QString text = e.kind == host::EventKind::Failure
                             ? QStringLiteral("%1 %2").arg(e.number).arg(
                                   protocol::verdictName(protocol::Verdict::LinkFailure, e.number))
                             : link::fromWire(e.body);
    // The kind name is padded to 12 characters, left-aligned by the negative field width, so the
    // text column lines up.
    return QStringLiteral("%1  %2  %3  %4")
        .arg(QDateTime::fromMSecsSinceEpoch(e.timeMs).toString(QStringLiteral("HH:mm:ss.zzz")))
        .arg(e.address)
        .arg(QLatin1StringView(host::eventKindName(e.kind)), -12)
        .arg(text);
}

// The group box becomes the content widget's parent; the narrow margins keep the panes compact.
QWidget* titled(const QString& title, QWidget* content) {
    auto* box = new QGroupBox(title);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(content);
    return box;
}

template <typename T>
void keepNewest(std::vector<T>& items, int capacity) {
    // Drops from the front and keeps the last `capacity` items; a vector at or under capacity is
    // left alone. Example: 7 items with capacity 5 lose the first 2.
    if (items.size() > size_t(capacity)) items.erase(items.begin(), items.end() - capacity);
}

}  // namespace

// Capacity is clamped to at least 1, so the model, the pending cap and the event list never get a
// zero or negative limit; m_frames can read m_capacity because members are initialised in
// declaration order.
InspectorWindow::InspectorWindow(link::Link& link, bool showKeys, int capacity, QWidget* parent)
    : QWidget(parent, Qt::Window),
      m_showKeys(showKeys),
      m_capacity(qMax(1, capacity)),
      m_frames(m_capacity, QDateTime::currentMSecsSinceEpoch()) {
    setWindowTitle(QStringLiteral("Korvel inspector"));
    setObjectName(QStringLiteral("inspector"));
    // The clock starts before the statistics reset so nowMs() has its base; every statistics time
    // is milliseconds since this start.
    m_clock.start();
    m_stats.reset(nowMs());
    m_filter.setSourceModel(&m_frames);

    // Frames above; the events and the statistics below them, side by side.
    m_events = new QListWidget;
    m_events->setObjectName(QStringLiteral("events"));
    m_events->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* below = new QSplitter(Qt::Horizontal);
    below->addWidget(titled(QStringLiteral("Events"), m_events));
    below->addWidget(titled(QStringLiteral("Statistics"), buildStatsPage()));
    below->setStretchFactor(0, 3);
    below->setStretchFactor(1, 2);
    auto* split = new QSplitter(Qt::Vertical);
    split->addWidget(buildFramesPage());
    split->addWidget(below);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    m_status = new QLabel;
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(split);
    layout->addWidget(m_status);
    resize(1100, 720);

    // Connected only after both pages exist, since showRows() uses m_table and m_events without
    // null checks.
    connect(&link, &link::Link::exchanged, this, &InspectorWindow::record);
    connect(&m_batchTimer, &QTimer::timeout, this, &InspectorWindow::showBatch);
    m_batchTimer.start(kBatchMs);
    // Fills the statistics text at once instead of waiting for the first kStatsMs interval.
    refreshStats();
}

QWidget* InspectorWindow::buildFramesPage() {
    auto* page = new QWidget;
    m_address = new QLineEdit;
    m_address->setObjectName(QStringLiteral("addressFilter"));
    m_address->setPlaceholderText(QStringLiteral("all"));
    m_address->setMaximumWidth(60);
    m_command = new QComboBox;
    m_command->setObjectName(QStringLiteral("commandFilter"));
    // Each command item carries its code as item data; "all" carries -1, which applyFilter() reads
    // as no code filter.
    m_command->addItem(QStringLiteral("all"), -1);
    std::vector<const protocol::Command*> commands;
    for (const protocol::Command& c : protocol::vocabulary()) commands.push_back(&c);
    // Commands are listed by name, compared bytewise with strcmp, rather than in vocabulary order.
    std::sort(commands.begin(), commands.end(),
              [](auto* a, auto* b) { return std::strcmp(a->name, b->name) < 0; });
    for (const protocol::Command* c : commands)
        m_command->addItem(QString::fromLatin1(c->name), int(c->code));
    m_outcome = new QComboBox;
    m_outcome->setObjectName(QStringLiteral("outcomeFilter"));
    m_outcome->addItem(QStringLiteral("all"));
    // Item i, counting from 1, maps to kOutcomes[i - 1] in applyFilter(), so both orders must stay
    // in step.
    for (const auto& [name, value] : kOutcomes) m_outcome->addItem(QString::fromLatin1(name));
    m_pause = new QPushButton(QStringLiteral("Pause"));
    m_pause->setObjectName(QStringLiteral("pauseButton"));
    m_pause->setCheckable(true);
    auto* clearButton = new QPushButton(QStringLiteral("Clear"));
    auto* copyButton = new QPushButton(QStringLiteral("Copy"));
    auto* saveButton = new QPushButton(QStringLiteral("Save capture…"));

    auto* bar = new QHBoxLayout;
    bar->addWidget(new QLabel(QStringLiteral("Address")));
    bar->addWidget(m_address);
    bar->addWidget(new QLabel(QStringLiteral("Command")));
    bar->addWidget(m_command);
    bar->addWidget(new QLabel(QStringLiteral("Outcome")));
    bar->addWidget(m_outcome);
    bar->addStretch();
    for (QPushButton* b : {m_pause, clearButton, copyButton, saveButton}) bar->addWidget(b);

    m_table = new QTableView;
    m_table->setObjectName(QStringLiteral("frames"));
    m_table->setModel(&m_filter);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    m_table->horizontalHeader()->setStretchLastSection(true);
    // Nine widths for the first nine columns; the tenth, Rtt, is the last section and stretches to
    // the edge.
    const int widths[] = {90, 90, 30, 55, 120, 140, 260, 80, 45};
    for (int c = 0; c < int(std::size(widths)); ++c) m_table->setColumnWidth(c, widths[c]);

    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(bar);
    layout->addWidget(m_table);

    connect(m_address, &QLineEdit::textChanged, this, &InspectorWindow::applyFilter);
    connect(m_command, &QComboBox::currentIndexChanged, this, &InspectorWindow::applyFilter);
    connect(m_outcome, &QComboBox::currentIndexChanged, this, &InspectorWindow::applyFilter);
    connect(m_pause, &QPushButton::toggled, this, &InspectorWindow::setPaused);
    connect(clearButton, &QPushButton::clicked, this, &InspectorWindow::clear);
    connect(copyButton, &QPushButton::clicked, this, &InspectorWindow::copySelection);
    connect(saveButton, &QPushButton::clicked, this, &InspectorWindow::askAndSave);
    // Parented to the table; under Qt's default shortcut context it fires while the inspector
    // window is active.
    auto* copyKey = new QShortcut(QKeySequence::Copy, m_table);
    connect(copyKey, &QShortcut::activated, this, &InspectorWindow::copySelection);
    return page;
}

QWidget* InspectorWindow::buildStatsPage() {
    auto* page = new QWidget;
    m_statsText = new QLabel;
    m_statsText->setObjectName(QStringLiteral("statistics"));
    m_statsText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_statsText->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_statsText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* reset = new QPushButton(QStringLiteral("Reset"));
    // Restarts the statistics span from now and redraws at once rather than at the next interval.
    connect(reset, &QPushButton::clicked, this, [this] {
        m_stats.reset(nowMs());
        refreshStats();
    });
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_statsText, 1);
    auto* row = new QHBoxLayout;
    row->addWidget(reset);
    row->addStretch();
    layout->addLayout(row);
    return page;
}

// Only queues rows and events; the model and the event list change on the next timer tick.
void InspectorWindow::record(const link::Request& request, const link::Outcome& outcome) {
    for (FrameRow& row : rowsOf(request, outcome, m_showKeys)) m_pending.push_back(std::move(row));
    if (auto event = eventOf(request, outcome)) m_pendingEvents.push_back(std::move(*event));
    // Every transaction is counted here, including those arriving while paused.
    m_stats.add(request, outcome, nowMs());
    // Held while paused, but never more than the table would keep.
    if (m_paused) keepNewest(m_pending, m_capacity);
}

void InspectorWindow::flush() {
    // Shows pending rows and rebuilds the statistics without waiting for the timer or kStatsMs.
    showRows();
    refreshStats();
}

// The timer's batch: rows and events every tick, the statistics every kStatsMs.
void InspectorWindow::showBatch() {
    showRows();
    // Example: with ticks every 100 ms and kStatsMs 500, the text is rebuilt on about every fifth
    // tick.
    if (nowMs() - m_statsShownMs >= kStatsMs) refreshStats();
}

void InspectorWindow::showRows() {
    // Events are shown even while paused; only frame rows wait.
    if (!m_pendingEvents.empty()) {
        keepNewest(m_pendingEvents, m_capacity);
        // The batch is first cut to capacity, then as many oldest lines go as the total would
        // exceed it; the count check stops once the list is empty. Example: capacity 5, 4 shown, 3
        // pending gives drop 2, leaving 5.
        const int drop = m_events->count() + int(m_pendingEvents.size()) - m_capacity;
        for (int i = 0; i < drop && m_events->count(); ++i) delete m_events->takeItem(0);
        for (const host::MonitorEvent& e : m_pendingEvents) m_events->addItem(eventLine(e));
        m_pendingEvents.clear();
        m_events->scrollToBottom();
    }
    if (!m_paused && !m_pending.empty()) {
        const QScrollBar* bar = m_table->verticalScrollBar();
        // Read before the append, so autoscroll happens only when the view was already at the
        // bottom and reading older rows is not disturbed.
        const bool atBottom = bar->value() >= bar->maximum();
        m_frames.append(std::move(m_pending));
        // The batch was moved into the model; clearing puts the moved-from vector in a known empty
        // state for reuse.
        m_pending.clear();
        if (atBottom) m_table->scrollToBottom();
    }
}

void InspectorWindow::setPaused(bool paused) {
    m_paused = paused;
    // Syncs the button for calls not made by it; when the button's toggle caused the call the
    // states match and nothing re-enters.
    if (m_pause->isChecked() != paused) m_pause->setChecked(paused);
    m_pause->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    // Resuming shows everything held during the pause right away.
    if (!paused) flush();
}

void InspectorWindow::clear() {
    // Statistics keep counting; they have their own Reset button.
    m_pending.clear();
    m_frames.clear();
    m_events->clear();
    m_status->clear();
}

void InspectorWindow::applyFilter() {
    bool isNumber = false;
    // A blank or non-numeric text makes toInt fail, meaning no address filter; " 12 " filters on
    // 12.
    const int address = m_address->text().trimmed().toInt(&isNumber);
    m_filter.setAddress(isNumber ? std::optional<int>(address) : std::nullopt);
    const int code = m_command->currentData().toInt();
    m_filter.setCode(code >= 0 ? std::optional<int>(code) : std::nullopt);
    // Example: index 2, "refused", selects kOutcomes[1], Verdict::Refused; index 0 clears the
    // filter.
    const int o = m_outcome->currentIndex();
    m_filter.setOutcome(o > 0 ? std::optional<protocol::Verdict>(kOutcomes[o - 1].second)
                              : std::nullopt);
}

void InspectorWindow::refreshStats() {
    // Guards against calls made before buildStatsPage() has created the label.
    if (!m_statsText) return;
    // showBatch() measures kStatsMs from this time.
    m_statsShownMs = nowMs();
    QString text =
        QStringLiteral("Transactions      %1\nPolls             %2\nPolls per second  %3\n")
            .arg(m_stats.transactions())
            .arg(m_stats.polls())
            .arg(m_stats.pollsPerSecond(), 0, 'f', 1);
    text += QStringLiteral(
                "Round trip p50    %1 ms\nRound trip p95    %2 ms\n"
                "Round trip p99    %3 ms\n\nFailures by result code\n")
                .arg(m_stats.rttPercentileMs(50), 0, 'f', 3)
                .arg(m_stats.rttPercentileMs(95), 0, 'f', 3)
                .arg(m_stats.rttPercentileMs(99), 0, 'f', 3);
    if (m_stats.failures().isEmpty()) text += QStringLiteral("  none\n");
    // QMap iterates in ascending key order, so failures are listed by result code.
    for (auto it = m_stats.failures().cbegin(); it != m_stats.failures().cend(); ++it)
        text += QStringLiteral("  %1 %2  %3\n")
                    .arg(it.key())
                    .arg(protocol::verdictName(protocol::Verdict::LinkFailure, it.key()), -30)
                    .arg(it.value());
    // The same text again would still make the window lay itself out.
    if (text != m_statsText->text()) m_statsText->setText(text);
}

QString InspectorWindow::selectedText() const {
    std::set<int> rows;
    // Every selected cell yields an index, so the set collapses them to one entry per model row,
    // in ascending model order.
    for (const QModelIndex& index : m_table->selectionModel()->selectedIndexes())
        rows.insert(m_filter.mapToSource(index).row());
    QStringList lines;
    for (int row : rows) {
        QStringList cells;
        for (int c = 0; c < FrameModel::ColumnCount; ++c) cells << m_frames.text(row, c);
        lines << cells.join(u'\t');
    }
    return lines.join(u'\n');
}

void InspectorWindow::copySelection() {
    const QString text = selectedText();
    if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

bool InspectorWindow::saveCapture(const QString& path, QString* error) {
    capture::PcapWriter writer;
    // The rows hold their frames already masked as this window shows them.
    if (!writer.open(path, true, error)) return false;
    std::vector<capture::CaptureFrame> frames;
    frames.reserve(size_t(m_frames.rowCount()));
    for (int row = 0; row < m_frames.rowCount(); ++row) frames.push_back(m_frames.at(row).frame);
    // write() runs even with no frames; its failure counts only when there were frames to write.
    if (!writer.write(frames) && !frames.empty()) {
        if (error) *error = writer.error();
        return false;
    }
    return true;
}

void InspectorWindow::askAndSave() {
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save capture"),
                                                      QStringLiteral("korvel.pcap"),
                                                      QStringLiteral("Captures (*.pcap)"));
    // An empty path means the dialog was cancelled; nothing is written and the status stays.
    if (path.isEmpty()) return;
    QString error;
    // The count shown is the rows held, which is the number of frames just written.
    m_status->setText(
        saveCapture(path, &error)
            ? QStringLiteral("Saved %1 frames to %2").arg(m_frames.rowCount()).arg(path)
            : error);
}

// grab() renders the window's current look; PNG is forced whatever the file's suffix.
bool InspectorWindow::saveScreenshot(const QString& path) { return grab().save(path, "PNG"); }

}  // namespace korvel::console
