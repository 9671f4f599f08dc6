#pragma once

#include "core/observable_text.h"
#include "core/option_flag.h"

// The options the user edits in the window and the installation reads. Each is bound to its
// widget both ways; nothing is kept between runs. UI thread only.
struct OptionState {
    ObservableText install_path;
    ObservableText vst_path;
    OptionFlag install_python;
    OptionFlag install_cmake;
    OptionFlag install_git;
    OptionFlag install_buildtools;
    OptionFlag install_cuda;
    OptionFlag run_benchmark{true};
    OptionFlag auto_copy_vst{true};
    OptionFlag start_after_install;
    OptionFlag skip_vst_build;
};
