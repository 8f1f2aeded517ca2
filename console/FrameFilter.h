#pragma once

#include <QSortFilterProxyModel>
#include <optional>

#include "console/FrameRow.h"

namespace korvel::console {

// The inspector's frame filter: by terminal address, command code and outcome; each criterion
// left empty lets every row through.
class FrameFilter : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    void setAddress(std::optional<int> address);
    void setCode(std::optional<int> code);
    void setOutcome(std::optional<protocol::Verdict> outcome);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    std::optional<int> m_address;
    std::optional<int> m_code;
    std::optional<protocol::Verdict> m_outcome;
};

}  // namespace korvel::console
