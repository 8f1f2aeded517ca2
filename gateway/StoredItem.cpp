/*
 * Maps each ItemKind to its stored name and back; the order of kNames follows the enum's values,
 * and any unknown name gives nullopt.
 */
#include "gateway/StoredItem.h"

namespace korvel::gateway {

namespace {

constexpr const char* kNames[kItemKinds] = {"log", "card", "keypad"};

}  // namespace

const char* itemKindName(ItemKind kind) { return kNames[int(kind)]; }

std::optional<ItemKind> itemKindOf(QByteArrayView name) {
    for (int i = 0; i < kItemKinds; ++i)
        if (name == kNames[i]) return ItemKind(i);
    return std::nullopt;
}

}  // namespace korvel::gateway
