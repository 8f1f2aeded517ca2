/*
 * Shows captured frames as a flat table for the inspector, holding them in a ring of fixed
 * capacity so the oldest rows drop out as new batches arrive. append trims a batch, removes
 * overflowing rows from the front with the matching remove notifications, then writes the new rows
 * after the last one. at maps a visible row through m_first to its ring slot. text renders each
 * column, data adds a background for failed and refused outcomes, and clear empties the ring.
 */
#include "console/FrameModel.h"

#include <QColor>

#include "link/codec/TextCodec.h"
#include "protocol/Vocabulary.h"

namespace korvel::console {

namespace {

const QColor kFailedColour(255, 200, 200);
const QColor kRefusedColour(255, 240, 190);

QString hexText(const QByteArray& bytes) {
    // Masked bytes read "**", as in --trace.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Pre-sized to 3n-1 spaces so only the two digit slots per byte need writing: bytes 0x1F, 0x41
    // give "1F 41", and an empty array gives an empty string.
    QString out(bytes.size() ? bytes.size() * 3 - 1 : 0, u' ');
    QChar* p = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i, p += 3) {
        const quint8 b = quint8(bytes[i]);
        // Any byte equal to '*' prints as "**" instead of its two hex digits.
        p[0] = QLatin1Char(b == '*' ? '*' : kDigits[b >> 4]);
        p[1] = QLatin1Char(b == '*' ? '*' : kDigits[b & 0x0F]);
    }
    return out;
}

}  // namespace

// Capacity is raised to at least 1, so append's modulo by cap never divides by zero.
FrameModel::FrameModel(int capacity, qint64 startWallMs, QObject* parent)
    : QAbstractTableModel(parent), m_capacity(qMax(1, capacity)), m_startWallMs(startWallMs) {}

int FrameModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_count);
}

int FrameModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

const FrameRow& FrameModel::at(int row) const {
    // Requires row < m_count. Until the first overflow, m_first is 0 and slots are in order; after
    // it, rows start at m_first and wrap past the end.
    return m_ring[(m_first + size_t(row)) % m_ring.size()];
}

QString FrameModel::text(int row, int column) const {
    const FrameRow& r = at(row);
    const bool request = r.frame.direction == capture::Direction::Request;
    switch (column) {
        case Time:
            // Frame times are in microseconds and the start time in milliseconds, so the start is
            // scaled to microseconds before the difference is turned back into milliseconds. A
            // frame 1500 µs after the start shows "1.500".
            return QString::number(double(r.frame.timeUs - m_startWallMs * 1000) / 1000.0, 'f', 3);
        case Wall:
            return QDateTime::fromMSecsSinceEpoch(r.frame.timeUs / 1000)
                .toString(QStringLiteral("HH:mm:ss.zzz"));
        case Dir:
            return request ? QStringLiteral("TX") : QStringLiteral("RX");
        case Address:
            return QString::number(r.frame.address);
        case Command: {
            const protocol::Command* c = protocol::commandByCode(r.code);
            return c ? QString::fromLatin1(c->name) : QStringLiteral("code %1").arg(r.code);
        }
        case Text:
            // A request's first payload byte is left out of the decoded text, while a reply is
            // shown whole.
            return link::fromWire(request ? r.payload.mid(1) : r.payload);
        case Hex:
            return hexText(r.frame.bytes);
        case Outcome:
            return protocol::verdictName(r.outcome, r.resultCode);
        case Code:
            // A result code of 0 leaves the cell empty.
            return r.resultCode ? QString::number(r.resultCode) : QString();
        case Rtt:
            return QString::number(double(r.elapsedUs) / 1000.0, 'f', 3);
        default:
            return {};
    }
}

QVariant FrameModel::data(const QModelIndex& index, int role) const {
    // Rows at or past m_count are rejected here, so at() only ever sees rows that exist.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (role == Qt::DisplayRole) return text(index.row(), index.column());
    if (role == Qt::BackgroundRole) {
        const protocol::Verdict o = at(index.row()).outcome;
        if (o == protocol::Verdict::LinkFailure) return kFailedColour;
        if (o == protocol::Verdict::Refused) return kRefusedColour;
    }
    return {};
}

QVariant FrameModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const names[ColumnCount] = {"Time (ms)", "Wall clock", "Dir", "Address",
                                                   "Command",   "Text",       "Hex", "Outcome",
                                                   "Code",      "RTT (ms)"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(names[section]) : QVariant();
}

void FrameModel::append(std::vector<FrameRow> rows) {
    if (rows.empty()) return;
    const size_t cap = size_t(m_capacity);
    // A batch larger than the ring keeps only its newest rows.
    if (rows.size() > cap) rows.erase(rows.begin(), rows.end() - qsizetype(cap));
    // Example: cap 4 holding 3 rows with a batch of 3 gives overflow 2. Rows 0..1 are removed,
    // m_first becomes 2 and one row remains, and the new rows go to slots 3, 0 and 1.
    const size_t overflow = m_count + rows.size() > cap ? m_count + rows.size() - cap : 0;
    if (overflow) {
        // The oldest rows are always the view's first rows, so removal is announced from row 0.
        beginRemoveRows({}, 0, int(overflow) - 1);
        // The ring takes its full size once and wraps from then on.
        if (m_ring.size() < cap) m_ring.resize(cap);
        // Dropped slots are reset so their frames are released now rather than when overwritten.
        for (size_t i = 0; i < overflow; ++i) m_ring[(m_first + i) % cap] = FrameRow{};
        m_first = (m_first + overflow) % cap;
        m_count -= overflow;
        endRemoveRows();
    }
    beginInsertRows({}, int(m_count), int(m_count + rows.size()) - 1);
    for (FrameRow& row : rows) {
        // While the ring is below capacity, m_first is still 0, so push_back lands at index
        // m_count, the slot the modulo would pick.
        if (m_ring.size() < cap)
            m_ring.push_back(std::move(row));
        else
            m_ring[(m_first + m_count) % cap] = std::move(row);
        ++m_count;
    }
    endInsertRows();
}

void FrameModel::clear() {
    beginResetModel();
    // Clearing also shrinks the ring to zero, so later appends grow it again through push_back.
    m_ring.clear();
    m_first = 0;
    m_count = 0;
    endResetModel();
}

}  // namespace korvel::console
