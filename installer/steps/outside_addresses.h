#pragma once

#include <QProcessEnvironment>
#include <QString>

// The outside services an installation reaches. Each has one public default and one
// environment variable that points it elsewhere (a mirror, a fork, a local test world).
struct OutsideAddresses {
    QString repo_url;          // VELMORA_REPO_URL: the server's Git repository
    QString juce_url;          // VELMORA_JUCE_URL
    QString soundtouch_url;    // VELMORA_SOUNDTOUCH_URL
    QString pytorch_index;     // VELMORA_PYTORCH_INDEX: base, "/whl/cu118" etc. are appended
    QString llama_cuda_index;  // VELMORA_LLAMA_CUDA_INDEX: the whole index address
    QString hf_endpoint;       // HF_ENDPOINT, as the Hugging Face tools read it

    static OutsideAddresses from_environment(const QProcessEnvironment& environment);
};
