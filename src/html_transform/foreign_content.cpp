/*
 * Restores the mixed-case SVG and MathML names that lower-casing lost, and applies the tree
 * builder's rules for tokens met inside foreign content. The renaming functions look names up by
 * bisection in constant sorted tables and leave unlisted names as they are. The token rules either
 * act on the stack of open elements directly or hand the token to in_mode, the HTML rules of the
 * current insertion mode. Where a token forces its way out of foreign content, the foreign
 * elements are popped before that hand-over, so that the HTML rules see the right current node.
 */
#include "html_transform/foreign_content.h"

#include <algorithm>
#include <utility>

#include "html_transform/tree_builder_steps.h"

namespace nv::html {
namespace {

using Rename = std::pair<std::string_view, std::string_view>;

// Sorted by the lower-case name.
constexpr Rename kSvgTagNames[] = {
    {"altglyph", "altGlyph"}, {"altglyphdef", "altGlyphDef"}, {"altglyphitem", "altGlyphItem"},
    {"animatecolor", "animateColor"}, {"animatemotion", "animateMotion"},
    {"animatetransform", "animateTransform"}, {"clippath", "clipPath"}, {"feblend", "feBlend"},
    {"fecolormatrix", "feColorMatrix"}, {"fecomponenttransfer", "feComponentTransfer"},
    {"fecomposite", "feComposite"}, {"feconvolvematrix", "feConvolveMatrix"},
    {"fediffuselighting", "feDiffuseLighting"}, {"fedisplacementmap", "feDisplacementMap"},
    {"fedistantlight", "feDistantLight"}, {"fedropshadow", "feDropShadow"}, {"feflood", "feFlood"},
    {"fefunca", "feFuncA"}, {"fefuncb", "feFuncB"}, {"fefuncg", "feFuncG"}, {"fefuncr", "feFuncR"},
    {"fegaussianblur", "feGaussianBlur"}, {"feimage", "feImage"}, {"femerge", "feMerge"},
    {"femergenode", "feMergeNode"}, {"femorphology", "feMorphology"}, {"feoffset", "feOffset"},
    {"fepointlight", "fePointLight"}, {"fespecularlighting", "feSpecularLighting"},
    {"fespotlight", "feSpotLight"}, {"fetile", "feTile"}, {"feturbulence", "feTurbulence"},
    {"foreignobject", "foreignObject"}, {"glyphref", "glyphRef"},
    {"lineargradient", "linearGradient"}, {"radialgradient", "radialGradient"},
    {"textpath", "textPath"},
};

// This table and the one after it must also stay sorted by their first member, since find bisects
// them; an entry out of place could make itself or others unfindable.
constexpr Rename kSvgAttributes[] = {
    {"attributename", "attributeName"}, {"attributetype", "attributeType"},
    {"basefrequency", "baseFrequency"}, {"baseprofile", "baseProfile"}, {"calcmode", "calcMode"},
    {"clippathunits", "clipPathUnits"}, {"diffuseconstant", "diffuseConstant"},
    {"edgemode", "edgeMode"}, {"filterunits", "filterUnits"}, {"glyphref", "glyphRef"},
    {"gradienttransform", "gradientTransform"}, {"gradientunits", "gradientUnits"},
    {"kernelmatrix", "kernelMatrix"}, {"kernelunitlength", "kernelUnitLength"},
    {"keypoints", "keyPoints"}, {"keysplines", "keySplines"}, {"keytimes", "keyTimes"},
    {"lengthadjust", "lengthAdjust"}, {"limitingconeangle", "limitingConeAngle"},
    {"markerheight", "markerHeight"}, {"markerunits", "markerUnits"},
    {"markerwidth", "markerWidth"}, {"maskcontentunits", "maskContentUnits"},
    {"maskunits", "maskUnits"}, {"numoctaves", "numOctaves"}, {"pathlength", "pathLength"},
    {"patterncontentunits", "patternContentUnits"}, {"patterntransform", "patternTransform"},
    {"patternunits", "patternUnits"}, {"pointsatx", "pointsAtX"}, {"pointsaty", "pointsAtY"},
    {"pointsatz", "pointsAtZ"}, {"preservealpha", "preserveAlpha"},
    {"preserveaspectratio", "preserveAspectRatio"}, {"primitiveunits", "primitiveUnits"},
    {"refx", "refX"}, {"refy", "refY"}, {"repeatcount", "repeatCount"},
    {"repeatdur", "repeatDur"}, {"requiredextensions", "requiredExtensions"},
    {"requiredfeatures", "requiredFeatures"}, {"specularconstant", "specularConstant"},
    {"specularexponent", "specularExponent"}, {"spreadmethod", "spreadMethod"},
    {"startoffset", "startOffset"}, {"stddeviation", "stdDeviation"},
    {"stitchtiles", "stitchTiles"}, {"surfacescale", "surfaceScale"},
    {"systemlanguage", "systemLanguage"}, {"tablevalues", "tableValues"},
    {"targetx", "targetX"}, {"targety", "targetY"}, {"textlength", "textLength"},
    {"viewbox", "viewBox"}, {"viewtarget", "viewTarget"},
    {"xchannelselector", "xChannelSelector"}, {"ychannelselector", "yChannelSelector"},
    {"zoomandpan", "zoomAndPan"},
};

// The attributes that take a namespace, with their designator and local
// name as the tree writes them.
constexpr Rename kForeignAttributes[] = {
    {"xlink:actuate", "xlink actuate"}, {"xlink:arcrole", "xlink arcrole"},
    {"xlink:href", "xlink href"}, {"xlink:role", "xlink role"}, {"xlink:show", "xlink show"},
    {"xlink:title", "xlink title"}, {"xlink:type", "xlink type"}, {"xml:lang", "xml lang"},
    {"xml:space", "xml space"}, {"xmlns", "xmlns xmlns"}, {"xmlns:xlink", "xmlns xlink"},
};

// Taking the array by reference gives the bounds from its type, so tables of different lengths
// share this code.
template <size_t N>
const Rename* find(const Rename (&table)[N], std::string_view name) {
  const Rename* it = std::lower_bound(std::begin(table), std::end(table), name,
                                      [](const Rename& r, std::string_view n) { return r.first < n; });
  // lower_bound gives the first entry not less than the name, which need not be equal: "clip"
  // lands on "clippath" and must be refused.
  return it != std::end(table) && it->first == name ? it : nullptr;
}

}  // namespace

// The result views either the constant table or the caller's own characters, so for an unlisted
// name it is valid only as long as the argument's storage.
std::string_view svg_tag_name(std::string_view lower) {
  const Rename* r = find(kSvgTagNames, lower);
  return r ? r->second : lower;
}

// Names are expected in lower case and are rewritten in place; values and the order of the
// attributes are untouched.
void adjust_foreign_attributes(Namespace ns, std::vector<TokenAttribute>& attributes) {
  for (TokenAttribute& a : attributes) {
    if (ns == Namespace::MathMl && a.name == "definitionurl") {
      a.name = "definitionURL";
    } else if (ns == Namespace::Svg) {
      // SVG alone uses this table, so "viewbox" becomes "viewBox" on an SVG element but stays as
      // it is on a MathML one.
      if (const Rename* r = find(kSvgAttributes, a.name)) a.name = std::string(r->second);
    }
    // This lookup runs whatever `ns` is, so the function suits only elements that are SVG or
    // MathML. It may follow an SVG rename without harm, as no name that table produces is a key
    // here.
    if (const Rename* r = find(kForeignAttributes, a.name)) a.name = std::string(r->second);
  }
}

// The rules for parsing tokens in foreign content.
void TreeBuilder::foreign_content_rules(Token& t) {
  switch (t.kind) {
    case Token::Kind::Characters:
      // NUL is inserted as U+FFFD; whitespace is inserted; anything else
      // also rules a frameset out.
      if (has_other(t)) frameset_ok_ = false;
      return;
    // Neither kind touches the open elements or frameset_ok_ here.
    case Token::Kind::Comment:
    case Token::Kind::Doctype:
      return;
    case Token::Kind::StartTag: {
      // The template compiler asks the same question of its elements.
      if (leaves_foreign_content(t.tag, [&](std::string_view name) { return attribute(t, name) != nullptr; })) {
        // Out of the foreign content, then the token again by the HTML
        // rules of the current insertion mode.
        while (!kind(current()).mathml_text_integration_point() &&
               !kind(current()).html_integration_point && !kind(current()).is_html())
          pop();
        // The popping has to come first, because in_mode works from the current node. With body,
        // svg and g open, g and svg go and body becomes current; an integration point met on the
        // way stops the loop earlier. The loop relies on such an element or an HTML one lying
        // below.
        in_mode(t);
        return;
      }
      // Read before the insertion, which changes the current node: the new element takes the
      // namespace of the content it appears in, not one derived from its own name.
      const Namespace ns = adjusted_kind().ns;
      insert_element(t, ns);
      if (t.self_closing) pop();  // an SVG script acts as its end tag would: it pops too
      return;
    }
    case Token::Kind::EndTag: {
      // These two leave foreign content as a breakout start tag does, without first looking for an
      // open SVG or MathML element of the same name.
      if (t.id == TagId::Br || t.id == TagId::P) {
        while (!kind(current()).mathml_text_integration_point() &&
               !kind(current()).html_integration_point && !kind(current()).is_html())
          pop();
        in_mode(t);
        return;
      }
      // The topmost element (a fragment's context stands for the current
      // node) ignores it.  Otherwise the innermost SVG or MathML element
      // of the name, if nothing but SVG and MathML elements stand above it;
      // otherwise the HTML rules.
      if (current() == open_.bottom()) return;
      // Both lookups are needed to tell whether an HTML element lies between the current node and
      // the match. With body, svg and g open, "</svg>" finds svg, and the innermost HTML element,
      // body, is older, so the tag closes svg here.
      const uint32_t node = open_.innermost(key_of(1, t, false));
      const uint32_t html = open_.innermost_html();
      if (node != kNone && (html == kNone || open_.older(html, node))) {
        // Within this function the flag is set on this path alone, when an end tag matches a
        // foreign element, and before the elements are popped.
        token_closes_foreign_ = true;
        pop_until_node(node);
        return;
      }
      // Reached when no foreign element has the name, or when an HTML element was opened after it.
      // With svg, foreignObject, div and math open, "</svg>" comes here: the innermost HTML
      // element, div, is newer than svg, so svg may not be closed across it by the foreign rules.
      in_mode(t);
      return;
    }
    // The end of the input pops nothing here and is not passed on to in_mode.
    case Token::Kind::Eof:
      return;
  }
}

}  // namespace nv::html
