/*
 * Keeps a copy of the installed menu bar and an index from nonzero handles to its nodes, so
 * set_text edits that copy in place. choose and choose_quit forward to events_ when it is set.
 */
#include "mv/fake/menu.hpp"

namespace mv::fake {

namespace {

void index_nodes(std::vector<MenuNode>& nodes, std::map<MenuHandle, MenuNode*>& index) {
    for (auto& node : nodes) {
        // Handle 0 is never indexed; a repeated handle points at the last node visited, depth
        // first.
        if (node.handle != 0) index[node.handle] = &node;
        index_nodes(node.children, index);
    }
}

}  // namespace

MenuNode* FakeMenu::find(MenuHandle handle) {
    auto it = index_.find(handle);
    return it == index_.end() ? nullptr : it->second;
}

void FakeMenu::choose(const std::string& id) {
    if (events_) events_->on_menu_item(id);
}

void FakeMenu::choose_quit() {
    if (events_) events_->on_menu_quit();
}

Result<void> FakeMenu::install(const MenuBar& bar) {
    ++installs;
    if (fails) return error("the menu could not be built");
    installed = bar;
    // The old index points into the replaced copy, so it is rebuilt after every install; a failing
    // install keeps the old bar and index.
    index_.clear();
    index_nodes(installed->submenus, index_);
    return {};
}

Result<void> FakeMenu::set_text(MenuHandle handle, const std::string& text) {
    MenuNode* node = find(handle);
    if (!node) return error("no such menu element");
    node->text = text;
    ++text_changes;
    return {};
}

}  // namespace mv::fake
