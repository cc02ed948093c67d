/*
 * Builds menu nodes. Items, standard items and submenus each take a fresh handle from one
 * process-wide atomic counter, so no two of them share one, even when made on different threads. A
 * separator is a default-made node.
 */
#include "mv/ports/menu.hpp"

#include <atomic>

namespace mv {

namespace {

// The counter starts at 0 and is raised before it is read, so the first handle given is 1.
MenuHandle next_handle() {
    static std::atomic<MenuHandle> counter{0};
    return ++counter;
}

}  // namespace

MenuNode menu_item(std::string id, std::string text) {
    MenuNode node;
    node.type = MenuNode::Type::Item;
    node.handle = next_handle();
    node.id = std::move(id);
    node.text = std::move(text);
    return node;
}

MenuNode menu_standard(StandardItem item, std::string text) {
    MenuNode node;
    node.type = MenuNode::Type::Standard;
    node.handle = next_handle();
    node.standard = item;
    node.text = std::move(text);
    return node;
}

// No handle is drawn here; the node keeps whatever MenuNode's defaults hold, its type included.
MenuNode menu_separator() { return MenuNode{}; }

MenuNode menu_submenu(std::string text, std::vector<MenuNode> children) {
    MenuNode node;
    node.type = MenuNode::Type::Submenu;
    node.handle = next_handle();
    node.text = std::move(text);
    node.children = std::move(children);
    return node;
}

}  // namespace mv
