// DrawPdf and DrawPng as the drawing module draws them: the module is loaded at the first
// drawing and kept until the program ends.
#include <dlfcn.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/printer/paper_drawing.h"
#include "platform/printer/paper_drawing_module.h"
#include "platform/version.h"

namespace printout {
namespace {

// The path of the module in the first folder that holds it of those the program's own
// libraries are looked for in, its run path among them: the module folder of the build folder
// in the build tree, and once installed the one under the libdir beside bin. Asked
// of the loader for the program itself, because a plain dlopen searches the run path of the
// library that calls it, which is the sanitizers' runtime in a test build.
std::string FindModule() {
  void* const program = ::dlopen(nullptr, RTLD_NOW);
  Dl_serinfo size{};
  if (program == nullptr || ::dlinfo(program, RTLD_DI_SERINFOSIZE, &size) != 0) return {};
  std::vector<std::max_align_t> buffer(size.dls_size / sizeof(std::max_align_t) + 1);
  auto* const folders = reinterpret_cast<Dl_serinfo*>(buffer.data());
  *folders = size;
  if (::dlinfo(program, RTLD_DI_SERINFO, folders) != 0) return {};
  for (unsigned int i = 0; i < folders->dls_cnt; ++i) {
    // A folder named relative to the current one (an empty entry is one) is not looked in:
    // what is loaded must not depend on where the program was started.
    const std::string folder = folders->dls_serpath[i].dls_name;
    if (!folder.starts_with('/')) continue;
    std::string path = folder + (folder.ends_with('/') ? "" : "/") + PAPER_DRAWING_MODULE;
    if (::access(path.c_str(), F_OK) == 0) return path;
  }
  return {};
}

// The module, or null with the reason it cannot be loaded.
const PaperDrawingModule* Module(std::string& error) {
  static std::string failure;
  static const PaperDrawingModule* const module = []() -> const PaperDrawingModule* {
    const std::string path = FindModule();
    if (path.empty()) {
      failure = std::string("cannot find the drawing module ") + PAPER_DRAWING_MODULE;
      return nullptr;
    }
    void* const handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      failure = std::string("cannot load the drawing module (") + ::dlerror() + ")";
      return nullptr;
    }
    const auto* const found =
        static_cast<const PaperDrawingModule*>(::dlsym(handle, kPaperDrawingEntry));
    if (found == nullptr || std::strcmp(found->version, pc::kFloppykitVersion) != 0) {
      failure = "the drawing module " + path + " is not of floppykit " + pc::kFloppykitVersion;
      ::dlclose(handle);
      return nullptr;
    }
    return found;
  }();
  if (module == nullptr) error = failure;
  return module;
}

}  // namespace

PdfDrawing::PdfDrawing(std::function<bool(std::string_view bytes)> write)
    : write_(std::move(write)), module_(Module(failure_)) {
  if (module_ != nullptr) drawing_ = module_->pdf_start(&PdfDrawing::Write, this);
}

PdfDrawing::~PdfDrawing() {
  if (drawing_ != nullptr) module_->pdf_abandon(drawing_);
}

bool PdfDrawing::Write(void* closure, std::string_view bytes) {
  return static_cast<PdfDrawing*>(closure)->write_(bytes);
}

bool PdfDrawing::AddPage(const Page& page, std::string& error) {
  if (drawing_ == nullptr) return (error = failure_, false);
  return module_->pdf_add_page(drawing_, page, error);
}

bool PdfDrawing::Finish(std::string& error) {
  if (drawing_ == nullptr) return (error = failure_, false);
  void* const drawing = std::exchange(drawing_, nullptr);
  failure_ = "the PDF was finished";
  return module_->pdf_finish(drawing, error);
}

bool DrawPdf(const Paper& paper, std::string& pdf, std::string& error) {
  pdf.clear();
  PdfDrawing drawing([&pdf](std::string_view bytes) {
    pdf.append(bytes);
    return true;
  });
  for (const Page& page : paper.pages)
    if (!drawing.AddPage(page, error)) return false;
  return drawing.Finish(error);
}

bool DrawPng(const Paper& paper, std::size_t page, int dots_per_inch, std::string& png,
             std::string& error) {
  const PaperDrawingModule* const module = Module(error);
  return module != nullptr && module->draw_png(paper, page, dots_per_inch, png, error);
}

}  // namespace printout
