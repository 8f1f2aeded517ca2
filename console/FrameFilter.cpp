/*
 * Narrows the inspector's frame list to rows matching the chosen terminal address, command code
 * and outcome. Each setter stores its criterion and has the proxy re-filter, and a row passes only
 * when every criterion that is set matches.
 */
#include "console/FrameFilter.h"

#include "console/FrameModel.h"

namespace korvel::console {

void FrameFilter::setAddress(std::optional<int> address) {
    m_address = address;
    // Without this, rows already filtered would keep the old verdict.
    invalidateFilter();
}

void FrameFilter::setCode(std::optional<int> code) {
    m_code = code;
    invalidateFilter();
}

void FrameFilter::setOutcome(std::optional<protocol::Verdict> outcome) {
    m_outcome = outcome;
    invalidateFilter();
}

bool FrameFilter::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
    const auto* model = static_cast<const FrameModel*>(sourceModel());
    const FrameRow& row = model->at(sourceRow);
    return (!m_address || row.frame.address == *m_address) && (!m_code || row.code == *m_code) &&
           (!m_outcome || row.outcome == *m_outcome);
}

}  // namespace korvel::console
