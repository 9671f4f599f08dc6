/*
 * Fills in the addresses from environment variables, with a built-in default for each. Bases that
 * get a path appended are also stripped of closing slashes.
 */
#include "installer/steps/outside_addresses.h"

namespace {

QString value_or(const QProcessEnvironment& environment, const char* name, const char* fallback)
{
    // A variable that is set but blank counts as unset, so exporting it empty brings the default
    // back.
    const QString value = environment.value(QString::fromLatin1(name)).trimmed();
    return value.isEmpty() ? QString::fromLatin1(fallback) : value;
}

QString without_trailing_slash(QString address)
{
    // Stops at one character, so an address of "/" stays as it is.
    while (address.size() > 1 && address.endsWith(u'/'))
        address.chop(1);
    return address;
}

}  // namespace

OutsideAddresses OutsideAddresses::from_environment(const QProcessEnvironment& environment)
{
    OutsideAddresses a;
    a.repo_url = value_or(environment, "VELMORA_REPO_URL", "https://github.com/ormund/zendrel.git");
    a.juce_url = value_or(environment, "VELMORA_JUCE_URL", "https://github.com/juce-framework/JUCE.git");
    a.soundtouch_url =
        value_or(environment, "VELMORA_SOUNDTOUCH_URL", "https://codeberg.org/soundtouch/soundtouch.git");
    a.pytorch_index = without_trailing_slash(
        value_or(environment, "VELMORA_PYTORCH_INDEX", "https://download.pytorch.org"));
    a.llama_cuda_index = value_or(environment, "VELMORA_LLAMA_CUDA_INDEX",
                                  "https://jllllll.github.io/llama-cpp-python-cuBLAS-wheels/AVX2/cu118");
    a.hf_endpoint = without_trailing_slash(value_or(environment, "HF_ENDPOINT", "https://huggingface.co"));
    return a;
}
