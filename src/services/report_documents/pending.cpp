// Placeholders until the document writers land: every format answers that
// it is not available yet.
#include "error.hpp"
#include "services/report_documents.hpp"

namespace qm::reports {

namespace {
[[noreturn]] void not_yet() { throw ApiError::internal("This report format is not available yet."); }
}  // namespace

std::string write_pdf_document(const ReportDocument&) { not_yet(); }
std::string render_chart_png(const ReportChart&) { not_yet(); }
std::string write_docx_document(const ReportDocument&) { not_yet(); }
void write_pptx_document(const ReportDocument&, const std::filesystem::path&) { not_yet(); }

}  // namespace qm::reports
