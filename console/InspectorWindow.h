#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <vector>

#include "console/FrameFilter.h"
#include "console/FrameModel.h"
#include "console/InspectorStats.h"
#include "link/engine/Link.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableView;

namespace korvel::console {

// The inspector: a window of its own beside the console window, fed by the link's finished
// transactions. Frames (a bounded table with filter, pause, copy and "Save capture…"), the
// events of online monitoring, and statistics. New rows are shown in batches from a timer, not
// one repaint per frame.
class InspectorWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDefaultCapacity = 100000;
    static constexpr int kBatchMs = 100;
    // The statistics text is set less often than rows come: each new text makes the window lay
    // itself out again.
    static constexpr int kStatsMs = 500;

    // Records every transaction of `link` from now on. Keys are masked unless showKeys; the
    // newest `capacity` frames and as many events are kept.
    InspectorWindow(link::Link& link, bool showKeys, int capacity = kDefaultCapacity,
                    QWidget* parent = nullptr);

    FrameModel& frames() { return m_frames; }
    FrameFilter& filter() { return m_filter; }
    const InspectorStats& stats() const { return m_stats; }
    QListWidget* events() const { return m_events; }

    // Shows what came since the last batch now (unless paused).
    void flush();
    void setPaused(bool paused);
    bool paused() const { return m_paused; }
    void clear();
    // The selected rows as tab-separated text, one line each, in table order.
    QString selectedText() const;
    // Writes the frames held to a pcap file; false with *error naming the file and reason.
    bool saveCapture(const QString& path, QString* error = nullptr);
    // Renders the window into a PNG file; false when the file cannot be written.
    bool saveScreenshot(const QString& path);

private:
    void record(const link::Request& request, const link::Outcome& outcome);
    void showBatch();
    void showRows();
    QWidget* buildFramesPage();
    QWidget* buildStatsPage();
    void applyFilter();
    void refreshStats();
    void copySelection();
    void askAndSave();
    qint64 nowMs() const { return m_clock.elapsed(); }

    const bool m_showKeys;
    const int m_capacity;
    FrameModel m_frames;
    FrameFilter m_filter;
    InspectorStats m_stats;
    QElapsedTimer m_clock;
    std::vector<FrameRow> m_pending;
    std::vector<host::MonitorEvent> m_pendingEvents;
    bool m_paused = false;
    QTimer m_batchTimer;
    qint64 m_statsShownMs = 0;

    QTableView* m_table = nullptr;
    QListWidget* m_events = nullptr;
    QLineEdit* m_address = nullptr;
    QComboBox* m_command = nullptr;
    QComboBox* m_outcome = nullptr;
    QPushButton* m_pause = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_statsText = nullptr;
};

}  // namespace korvel::console
