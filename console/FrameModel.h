#pragma once

#include <QAbstractTableModel>
#include <QDateTime>
#include <vector>

#include "console/FrameRow.h"

namespace korvel::console {

// The inspector's frame table over a ring buffer: the newest `capacity` rows are kept, older
// ones go as new ones come, so hours of monitoring hold a fixed amount of memory.
class FrameModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Time, Wall, Dir, Address, Command, Text, Hex, Outcome, Code, Rtt, ColumnCount };

    // `startWallMs`: the wall time the Time column counts from.
    FrameModel(int capacity, qint64 startWallMs, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Appends a batch; the oldest rows beyond the capacity are dropped first.
    void append(std::vector<FrameRow> rows);
    void clear();
    const FrameRow& at(int row) const;
    int capacity() const { return m_capacity; }
    // The display text of a cell, as copied.
    QString text(int row, int column) const;

private:
    std::vector<FrameRow> m_ring;
    size_t m_first = 0;  // ring index of row 0 once the ring is full
    size_t m_count = 0;  // rows held
    int m_capacity;
    qint64 m_startWallMs;
};

}  // namespace korvel::console
