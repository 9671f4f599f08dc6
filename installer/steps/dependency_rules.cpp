/*
 * Decides what is to be installed and builds the texts for it, without running a command or
 * touching the disk. The system facts select a back end, argument lists are joined to the pip
 * command, and the outcome lists become the report. The Python check scripts and the shaping of
 * long log text are here too. The functions share only constants, so they can be called in any
 * order.
 */
#include "installer/steps/dependency_rules.h"

#include <QDir>

TorchBackend choose_backend(const SystemFacts& system_info)
{
    // The order is the priority. A machine with both CUDA and an AMD card gets Cuda, and an AMD
    // card counts as AmdWithoutRocm only after the ROCm test has failed.
    if (system_info.cuda_available)
        return TorchBackend::Cuda;
    if (system_info.mps_available)
        return TorchBackend::Mps;
    if (system_info.rocm_available)
        return TorchBackend::Rocm;
    if (system_info.gpu_type == GpuType::Amd)
        return TorchBackend::AmdWithoutRocm;
    return TorchBackend::Cpu;
}

QString venv_python(Os os, const QString& venv_folder)
{
    // Only builds the path; whether the file exists is for the caller to test. Systems other than
    // Windows share the bin layout.
    return QDir(venv_folder).filePath(os == Os::Windows ? u"Scripts/python.exe"_qs : u"bin/python"_qs);
}

QString venv_pip(Os os, const QString& venv_folder)
{
    return QDir(venv_folder).filePath(os == Os::Windows ? u"Scripts/pip.exe"_qs : u"bin/pip"_qs);
}

QStringList venv_python_candidates(Os os, const QString& venv_folder)
{
    const QDir env(venv_folder);
    // Listed in search order, beginning with the path that venv_python gives.
    if (os == Os::Windows)
        return {env.filePath(u"Scripts/python.exe"_qs), env.filePath(u"Scripts/python3.exe"_qs),
                env.filePath(u"python.exe"_qs)};
    return {env.filePath(u"bin/python"_qs), env.filePath(u"bin/python3"_qs)};
}

namespace {

// Shared by all PyTorch installs, so the three packages are requested together in one pip run.
const QStringList torch_packages{u"torch"_qs, u"torchvision"_qs, u"torchaudio"_qs};
// One exact version for each llama-cpp-python install, so a fallback cannot bring in a different
// release.
const QString llama_requirement = u"llama-cpp-python==0.3.9"_qs;

}  // namespace

QStringList torch_cuda_arguments(const OutsideAddresses& addresses)
{
    // This option replaces pip's default index, so the packages come from the CUDA index alone.
    // The path starts with a slash, so the address is expected to end without one.
    return torch_packages + QStringList{u"--index-url"_qs, addresses.pytorch_index + u"/whl/cu118"_qs};
}

QStringList torch_rocm_arguments(const OutsideAddresses& addresses)
{
    return torch_packages + QStringList{u"--index-url"_qs, addresses.pytorch_index + u"/whl/rocm5.6"_qs};
}

QStringList torch_default_arguments()
{
    return torch_packages;
}

QStringList llama_cuda_arguments(const OutsideAddresses& addresses)
{
    // Unlike the PyTorch option, this one adds an index to the default, which can still supply the
    // package and its dependencies.
    return {llama_requirement, u"--prefer-binary"_qs, u"--extra-index-url="_qs + addresses.llama_cuda_index};
}

QStringList llama_binary_arguments()
{
    return {llama_requirement, u"--prefer-binary"_qs};
}

QStringList llama_plain_arguments()
{
    return {llama_requirement};
}

QStringList pip_install_command(const QString& python, const QStringList& arguments)
{
    // Each argument stays a separate item, so an interpreter path with spaces needs no quotes
    // here.
    return QStringList{python, u"-m"_qs, u"pip"_qs, u"install"_qs} + arguments;
}

QStringList additional_libraries(Os os)
{
    // The order here is the order of installation.
    QStringList names{u"stable-audio-tools"_qs, u"librosa"_qs,       u"soundfile"_qs,
                      u"fastapi"_qs,            u"uvicorn"_qs,       u"python-dotenv"_qs,
                      u"requests"_qs,           u"apscheduler"_qs,   u"demucs"_qs,
                      u"cryptography"_qs,       u"pyinstaller"_qs,   u"pystray"_qs};
    switch (os) {
    case Os::MacOs: names << u"psutil"_qs << u"Pillow"_qs; break;
    // The retry in install_libraries compares this exact name; with a version added to it, the
    // retry would no longer start.
    case Os::Linux: names << u"psutil"_qs << u"Pillow"_qs << u"PyQt5"_qs; break;
    case Os::Windows: names << u"psutil"_qs << u"Pillow"_qs << u"pywin32"_qs; break;
    case Os::Other: break;
    }
    return names;
}

QStringList dependency_report(TorchBackend backend, const QStringList& succeeded,
                              const QStringList& failed)
{
    const QString rule(50, u'=');
    QStringList lines{rule, u"📦 PYTHON DEPENDENCIES INSTALLATION REPORT"_qs, rule};
    switch (backend) {
    case TorchBackend::Cuda: lines << u"🟢 PyTorch: CUDA acceleration enabled"_qs; break;
    case TorchBackend::Mps: lines << u"🍎 PyTorch: Metal Performance Shaders (MPS) enabled"_qs; break;
    case TorchBackend::Rocm: lines << u"🔴 PyTorch: ROCm acceleration enabled"_qs; break;
    // Both cases install the same CPU packages and so share a line.
    case TorchBackend::AmdWithoutRocm:
    case TorchBackend::Cpu: lines << u"💻 PyTorch: CPU-only mode"_qs; break;
    }
    lines << u"✅ Successfully installed: %1 packages"_qs.arg(succeeded.size());
    // Only the first five successes are named, while failures are listed in full: seven successes
    // give five names and "... and 2 more".
    for (const QString& name : succeeded.mid(0, 5))
        lines << u"   • "_qs + name;
    if (succeeded.size() > 5)
        lines << u"   • ... and %1 more"_qs.arg(succeeded.size() - 5);
    if (!failed.isEmpty()) {
        lines << u"⚠️ Failed to install: %1 packages"_qs.arg(failed.size());
        for (const QString& name : failed)
            lines << u"   • "_qs + name;
        lines << u"💡 These packages are optional and shouldn't affect core functionality"_qs;
    } else {
        lines << u"🎉 All packages installed successfully!"_qs;
    }
    lines << rule << u"All Python dependencies installation completed"_qs;
    return lines;
}

QString torch_check_script(bool mps_available)
{
    // The script text starts at the left margin because Python reads indentation. Each piece ends
    // with a line break, so the optional MPS part can be put in between.
    QString script = uR"(import torch
print("PyTorch version: " + str(torch.__version__))
print("CUDA available: " + str(torch.cuda.is_available()))
)"_qs;
    if (mps_available)
        script += uR"(if hasattr(torch.backends, "mps"):
    print("MPS available: " + str(torch.backends.mps.is_available()))
)"_qs;
    // Printed only when the import and the lines before it have worked, since an exception ends
    // the script earlier with a non-zero status.
    script += uR"(print("✅ PyTorch import successful")
)"_qs;
    return script;
}

QString mps_test_script()
{
    // The exit inside the try block is not caught below, because Python's SystemExit is not a
    // subclass of Exception.
    return uR"(import sys
try:
    import torch
    print("PyTorch version: " + str(torch.__version__))
    available = torch.backends.mps.is_available()
    print("MPS available: " + str(available))
    if not available:
        print("❌ MPS not available")
        sys.exit(1)
    device = torch.device("mps")
    a = torch.randn(3, 3, device=device)
    b = torch.randn(3, 3, device=device)
    product = torch.mm(a, b)
    print("MPS test successful: " + str(product.shape))
    print("✅ Metal Performance Shaders ready!")
except Exception as error:
    print("❌ MPS test failed: " + str(error))
    sys.exit(1)
sys.exit(0)
)"_qs;
}

QString quoted_list(const QStringList& items)
{
    QStringList quoted;
    // Quotes inside an item are not escaped, as the result is meant for reading: two items give
    // ['a', 'b'], none gives [].
    for (const QString& item : items)
        quoted << u'\'' + item + u'\'';
    return u'[' + quoted.join(u", "_qs) + u']';
}

QString cut_long_lines(const QString& text, int limit)
{
    QStringList lines = text.split(u'\n');
    for (QString& line : lines) {
        // Lines are cut one by one, and a line of exactly the limit stays whole. With a limit of
        // 10, a line of 25 characters keeps its first 10 and notes 15 more, so the result may be
        // longer than the limit.
        if (line.size() > limit) {
            const qsizetype rest = line.size() - limit;
            line = line.left(limit) + u" … (%1 more characters)"_qs.arg(rest);
        }
    }
    return lines.join(u'\n');
}
