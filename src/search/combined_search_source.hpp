#pragma once
// The search document source of all ecosystem adapters at once: asks each member
// in registration order and concatenates their answers; the first failure is
// the whole answer, unchanged, and the members after it are not asked.
//
// Written over the source interface's own types so that the search engine
// instantiates it with its documents and errors.
//
// Thread-safety: holds no state between calls and takes no lock; the members
// synchronise themselves.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/try.hpp"

namespace didiz::search {

// The interface every adapter's source implements. Context is the caller's
// request context, Document the engine's record of one artifact.
template <class Context, class Document, class Error>
class SearchDocumentSource {
 public:
  using Documents = std::vector<Document>;
  // Keys of the resource's documents, then the documents that exist now.
  using ResourceDocuments = std::pair<std::vector<std::string>, Documents>;

  virtual ~SearchDocumentSource() = default;
  virtual std::expected<Documents, Error> documents(const Context& context) = 0;
  virtual std::expected<ResourceDocuments, Error> resource_documents(const Context& context,
                                                                     std::string_view resource) = 0;
};

template <class Context, class Document, class Error>
class CombinedSearchDocumentSource final : public SearchDocumentSource<Context, Document, Error> {
 public:
  using Source = SearchDocumentSource<Context, Document, Error>;
  using typename Source::Documents;
  using typename Source::ResourceDocuments;

  explicit CombinedSearchDocumentSource(std::vector<std::shared_ptr<Source>> members)
      : members_(std::move(members)) {}

  std::expected<Documents, Error> documents(const Context& context) override {
    Documents out;
    for (const auto& member : members_) {
      auto part = DIDIZ_TRY(member->documents(context));
      append(out, std::move(part));
    }
    return out;
  }

  std::expected<ResourceDocuments, Error> resource_documents(const Context& context,
                                                             std::string_view resource) override {
    ResourceDocuments out;
    for (const auto& member : members_) {
      auto part = DIDIZ_TRY(member->resource_documents(context, resource));
      append(out.first, std::move(part.first));
      append(out.second, std::move(part.second));
    }
    return out;
  }

 private:
  template <class T>
  static void append(std::vector<T>& out, std::vector<T>&& part) {
    out.reserve(out.size() + part.size());
    for (auto& item : part) out.push_back(std::move(item));
  }

  std::vector<std::shared_ptr<Source>> members_;
};

}  // namespace didiz::search
