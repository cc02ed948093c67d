#pragma once

// The fake menu keeps the installed description; texts change in it, and a
// test chooses items by id.

#include <map>
#include <string>

#include "mv/ports/menu.hpp"

namespace mv::fake {

class FakeMenu final : public MenuPort {
public:
    // Test controls.
    bool fails = false;                    // install() fails
    std::optional<MenuBar> installed;
    int installs = 0;
    int text_changes = 0;
    // The element of a handle in the installed menu, or null.
    MenuNode* find(MenuHandle handle);
    // The user chooses an ordinary item, or Quit.
    void choose(const std::string& id);
    void choose_quit();

    // MenuPort
    void set_events(MenuEvents* events) override { events_ = events; }
    Result<void> install(const MenuBar& bar) override;
    Result<void> set_text(MenuHandle handle, const std::string& text) override;

private:
    MenuEvents* events_ = nullptr;
    std::map<MenuHandle, MenuNode*> index_;
};

}  // namespace mv::fake
