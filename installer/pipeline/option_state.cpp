#include "installer/pipeline/option_state.h"

#include <algorithm>

OptionState::OptionState()
{
    const InstallOptions start;
    for (const InstallOption& option : install_option_table()) {
        Value value{&option, nullptr, nullptr};
        if (option.text)
            value.text = std::make_unique<ObservableText>(start.*option.text);
        else
            value.flag = std::make_unique<OptionFlag>(start.*option.yes_no);
        values_.push_back(std::move(value));
    }
}

ObservableText& OptionState::text(QString InstallOptions::* field)
{
    return *std::find_if(values_.begin(), values_.end(), [field](const Value& v) {
                return v.option->text == field;
            })->text;
}

OptionFlag& OptionState::flag(bool InstallOptions::* field)
{
    return *std::find_if(values_.begin(), values_.end(), [field](const Value& v) {
                return v.option->yes_no == field;
            })->flag;
}

InstallOptions OptionState::values() const
{
    InstallOptions copy;
    for (const Value& value : values_) {
        if (value.text)
            copy.*value.option->text = value.text->get();
        else
            copy.*value.option->yes_no = value.flag->get();
    }
    return copy;
}

void OptionState::on_write(QObject* context, const std::function<void()>& changed)
{
    for (const Value& value : values_) {
        if (value.text)
            QObject::connect(value.text.get(), &ObservableText::written, context, changed);
        else
            QObject::connect(value.flag.get(), &OptionFlag::written, context, changed);
    }
}
