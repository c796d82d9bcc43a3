/*
 * Turns a Value tree into a GVariant and back, and packs a message's sender and arguments into one
 * tuple. Nested values recurse: toVariant goes through listToVariant and returns to itself per
 * item, and fromVariant does the same through listFromVariant. The building side hands out
 * floating references, which the enclosing box, array or tuple takes over, so it releases none of
 * them. The reading side borrows the variant it is given, copies everything out and releases the
 * children it fetched. No state is kept between calls.
 */
#include "launcher/browser/VariantCodec.h"

namespace browser {

namespace {

// Merges several lambdas into one callable by inheriting their call operators, so that std::visit
// picks the lambda whose parameter matches the held type. An exact match beats a conversion, which
// keeps bool, int and double apart.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Deduces the base types from the lambdas listed in the braces, as closure types have no name to
// write.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// GVariant strings must be valid UTF-8 without zero bytes; other bytes become U+FFFD.
GVariant* textToVariant(const std::string& s) {
  // Validation with a length also fails on a zero byte, so c_str() here covers the whole string.
  // With the three bytes 'a', 0, 'b' the call below runs instead and yields 'a', U+FFFD, 'b'.
  if (g_utf8_validate_len(s.data(), s.size(), nullptr)) return g_variant_new_string(s.c_str());
  gchar* valid = g_utf8_make_valid(s.data(), static_cast<gssize>(s.size()));
  GVariant* v = g_variant_new_string(valid);
  g_free(valid);
  return v;
}

// True for an empty list too, so a message without arguments travels as an empty "as".
bool allText(const ListValue& list) {
  for (const Value& item : list) {
    if (!std::holds_alternative<std::string>(item.storage())) return false;
  }
  return true;
}

// A list of texts only (a model change) goes as "as": no box per item to make
// and open on either side.
GVariant* textsToVariant(const ListValue& list) {
  GVariantBuilder builder;
  // The definite array type lets the builder end with no items; an element type could not be
  // inferred from an empty list.
  g_variant_builder_init(&builder, G_VARIANT_TYPE_STRING_ARRAY);
  for (const Value& item : list) {
    g_variant_builder_add_value(&builder, textToVariant(std::get<std::string>(item.storage())));
  }
  return g_variant_builder_end(&builder);
}

ListValue textsFromVariant(GVariant* variant) {
  gsize count = 0;
  // Only the pointer array is allocated, so g_free() releases that alone; the texts must be copied
  // while the variant is alive.
  const gchar** texts = g_variant_get_strv(variant, &count);  // points into the variant
  ListValue list;
  list.reserve(count);
  for (gsize i = 0; i < count; ++i) list.emplace_back(std::string(texts[i]));
  g_free(texts);
  return list;
}

GVariant* listToVariant(const ListValue& list) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
  // The "v" format boxes the item and takes over its floating reference.
  for (const Value& item : list) g_variant_builder_add(&builder, "v", toVariant(item));
  return g_variant_builder_end(&builder);
}

ListValue listFromVariant(GVariant* variant) {
  ListValue list;
  const gsize count = g_variant_n_children(variant);
  list.reserve(count);
  for (gsize i = 0; i < count; ++i) {
    // Each item is a box around the real value. Both calls return a reference of their own, and
    // fromVariant copies, so both can be released right after it.
    GVariant* boxed = g_variant_get_child_value(variant, i);
    GVariant* inner = g_variant_get_variant(boxed);
    list.push_back(fromVariant(inner));
    g_variant_unref(inner);
    g_variant_unref(boxed);
  }
  return list;
}

}  // namespace

GVariant* toVariant(const Value& value) {
  return std::visit(
      Overloaded{
          [](std::monostate) { return g_variant_new_tuple(nullptr, 0); },
          [](bool b) { return g_variant_new_boolean(b); },
          [](int i) { return g_variant_new_int32(i); },
          [](double d) { return g_variant_new_double(d); },
          [](const std::string& s) { return textToVariant(s); },
          [](const BinaryValue& b) {
            // The bytes are copied into the variant, so it does not depend on the Value
            // afterwards.
            return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, b.bytes.data(), b.bytes.size(),
                                             1);
          },
          [](const ListValue& l) { return listToVariant(l); },
          [](const DictionaryValue& d) {
            GVariantBuilder builder;
            g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
            // The map iterates in key order, so equal dictionaries produce their entries in the
            // same order.
            for (const auto& [key, item] : d) {
              g_variant_builder_add(&builder, "{sv}", key.c_str(), toVariant(item));
            }
            return g_variant_builder_end(&builder);
          },
      },
      value.storage());
}

// The tested types exclude one another, so the order of the tests does not matter. A null pointer,
// the empty tuple and unlisted types all end as a null Value.
Value fromVariant(GVariant* variant) {
  if (!variant) return {};
  if (g_variant_is_of_type(variant, G_VARIANT_TYPE_BOOLEAN)) {
    // gboolean is an int; without the cast the Value would hold an int instead of a bool.
    return Value(static_cast<bool>(g_variant_get_boolean(variant)));
  }
  if (g_variant_is_of_type(variant, G_VARIANT_TYPE_INT32)) {
    return Value(static_cast<int>(g_variant_get_int32(variant)));
  }
  if (g_variant_is_of_type(variant, G_VARIANT_TYPE_DOUBLE)) {
    return Value(g_variant_get_double(variant));
  }
  if (g_variant_is_of_type(variant, G_VARIANT_TYPE_STRING)) {
    gsize length = 0;
    const gchar* text = g_variant_get_string(variant, &length);
    return Value(std::string(text, length));
  }
  if (g_variant_is_of_type(variant, G_VARIANT_TYPE_BYTESTRING)) {
    gsize length = 0;
    const auto* data =
        static_cast<const std::uint8_t*>(g_variant_get_fixed_array(variant, &length, 1));
    return Value(BinaryValue{{data, data + length}});
  }
  // A bare "as" is not of this type and reads as null here; fromEnvelope handles that form itself.
  if (g_variant_is_of_type(variant, G_VARIANT_TYPE("av"))) return Value(listFromVariant(variant));
  if (g_variant_is_of_type(variant, G_VARIANT_TYPE("a{sv}"))) {
    DictionaryValue dictionary;
    GVariantIter iter;
    g_variant_iter_init(&iter, variant);
    const gchar* key = nullptr;
    GVariant* inner = nullptr;
    // The key is borrowed from the variant and copied by the map, while inner is a new reference
    // on each turn and must be released. If a key repeats, the last entry wins.
    while (g_variant_iter_next(&iter, "{&sv}", &key, &inner)) {
      dictionary[key] = fromVariant(inner);
      g_variant_unref(inner);
    }
    return Value(std::move(dictionary));
  }
  return {};
}

// The tuple takes over the three floating items. Arguments "a", "b" go as "as"; "a", 1 go as "av",
// because one item that is not text is enough to need boxes.
GVariant* toEnvelope(const std::string& frameUrl, bool mainFrame, const ListValue& args) {
  GVariant* items[] = {textToVariant(frameUrl), g_variant_new_boolean(mainFrame),
                       allText(args) ? textsToVariant(args) : listToVariant(args)};
  return g_variant_new_tuple(items, 3);
}

std::optional<MessageEnvelope> fromEnvelope(GVariant* parameters) {
  // The type is checked first because g_variant_get() needs a format that matches the variant;
  // texts then selects both the format and the reader.
  const bool texts = parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sbas)"));
  if (!texts && !(parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sbav)")))) {
    return std::nullopt;
  }
  MessageEnvelope envelope;
  const gchar* url = nullptr;
  // The "b" format writes a gboolean, which is wider than bool, so it cannot write straight into
  // the envelope's field.
  gboolean main = FALSE;
  GVariant* args = nullptr;
  // The address is only borrowed from parameters and is copied below; args is a new reference,
  // released once its items are copied.
  g_variant_get(parameters, texts ? "(&sb@as)" : "(&sb@av)", &url, &main, &args);
  envelope.frameUrl = url;
  envelope.mainFrame = main;
  envelope.args = texts ? textsFromVariant(args) : listFromVariant(args);
  g_variant_unref(args);
  return envelope;
}

}  // namespace browser
