#pragma once

#include "core/observable_text.h"
#include "core/option_flag.h"
#include "installer/pipeline/install_option_table.h"

#include <functional>
#include <memory>
#include <vector>

// The options the user edits in the window and the installation reads: one value per row of the
// option table, each bound to its widget both ways; nothing is kept between runs. UI thread only.
class OptionState {
public:
    // Every option at the value InstallOptions starts with.
    OptionState();

    ObservableText& text(QString InstallOptions::* field);
    OptionFlag& flag(bool InstallOptions::* field);

    // The values as they are now.
    InstallOptions values() const;
    // Calls `changed` after every write of any option.
    void on_write(QObject* context, const std::function<void()>& changed);

private:
    struct Value {
        const InstallOption* option;
        std::unique_ptr<ObservableText> text;
        std::unique_ptr<OptionFlag> flag;
    };
    std::vector<Value> values_;
};
