// VeskCite's side of citeproc-js. Evaluated once per JavaScript context after
// citeproc, which must be the global CSL. The host defines veskLocale(lang),
// giving a locale's XML or "", and veskWarnings, an array that collects what
// citeproc reports. Defines veskRender(requestJson) -> resultJson; see
// csl_processor.cpp for both shapes. The same file runs under node in the
// tests, so it uses nothing but the language itself.
var veskRender = (function () {
  'use strict';

  // Noncharacters mark the margin displays in citeproc's output, so that a
  // leading first field can be split off and the rest written as spans.
  var MARGIN_OPEN = '\uFDD0';
  var MARGIN_CLOSE = '\uFDD1';
  var INLINE_OPEN = '\uFDD2';
  var INLINE_CLOSE = '\uFDD3';
  var MARKS = /[\uFDD0-\uFDD3]/g;
  // Entries are keyed from inside: citeproc leaves an entry with no printed
  // form out of its list of entries but not out of its list of ids.
  var KEY_OPEN = '\uFDD4';
  var KEY_CLOSE = '\uFDD5';

  // What citeproc writes where a cite or an entry has no printed form.
  var NO_PRINTED_FORM = /\[NO_PRINTED_FORM\]|\[CSL STYLE ERROR: [^\]]*\]/g;

  // Exactly the four characters, & first; everything else (the apostrophe,
  // runs of spaces, superscript digits) stays as it is.
  function escapeHtml(text) {
    return String(text || '')
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;');
  }

  function derive(base, changes) {
    var format = {};
    var key;
    for (key in base) format[key] = base[key];
    for (key in changes) format[key] = changes[key];
    return format;
  }

  function bare(state, str) {
    return str;
  }

  // Blocks and indents are written inline; the margin displays are marked.
  var layout = {
    bibstart: '',
    bibend: '',
    '@bibliography/entry': function (state, str) {
      var key = this && this.system_id;
      return key !== undefined && key !== null ? KEY_OPEN + key + KEY_CLOSE + str : str;
    },
    '@display/block': bare,
    '@display/indent': bare,
    '@display/left-margin': function (state, str) {
      return MARGIN_OPEN + str + MARGIN_CLOSE;
    },
    '@display/right-inline': function (state, str) {
      return INLINE_OPEN + str + INLINE_CLOSE;
    },
  };
  CSL.Output.Formats['vesk-text'] = derive(CSL.Output.Formats.text, layout);
  CSL.Output.Formats['vesk-html'] = derive(
    CSL.Output.Formats.html,
    derive(layout, { text_escape: escapeHtml }),
  );

  var MARKUP = {
    text: {},
    html: {},
  };
  MARKUP.text[MARGIN_OPEN] = '';
  MARKUP.text[MARGIN_CLOSE] = ' ';
  MARKUP.text[INLINE_OPEN] = '';
  MARKUP.text[INLINE_CLOSE] = '';
  MARKUP.html[MARGIN_OPEN] = '<span class="csl-left-margin">';
  MARKUP.html[MARGIN_CLOSE] = '</span>';
  MARKUP.html[INLINE_OPEN] = '<span class="csl-right-inline">';
  MARKUP.html[INLINE_CLOSE] = '</span>';

  // Margin displays that are not a leading first field become spans (HTML)
  // or a space after the margin part (text), as citeproc's own formats do.
  function finish(text, kind) {
    return text.replace(NO_PRINTED_FORM, '').replace(MARKS, function (mark) {
      return MARKUP[kind][mark];
    });
  }

  // Index of the mark that closes the one opened at `start`, or -1.
  function closing(text, start, open, close) {
    var depth = 0;
    for (var i = start; i < text.length; i += 1) {
      var c = text.charAt(i);
      if (c === open) depth += 1;
      if (c === close) {
        depth -= 1;
        if (depth === 0) return i;
      }
    }
    return -1;
  }

  // A leading margin part is the entry's first field; the inline part that
  // follows it is the content, written without its own wrapper.
  function entry(key, text, kind) {
    var first = null;
    var end = text.charAt(0) === MARGIN_OPEN ? closing(text, 0, MARGIN_OPEN, MARGIN_CLOSE) : -1;
    if (end > 0) {
      first = finish(text.slice(1, end), kind);
      text = text.slice(end + 1);
      var inlineEnd =
        text.charAt(0) === INLINE_OPEN ? closing(text, 0, INLINE_OPEN, INLINE_CLOSE) : -1;
      if (inlineEnd > 0) text = text.slice(1, inlineEnd) + text.slice(inlineEnd + 1);
    }
    return { id: key, first: first, content: finish(text, kind) };
  }

  // Without citations (null) only the bibliography is written: it reads the
  // registry that the text rendering left, which is the same either way.
  function render(engine, citations, kind) {
    var mode = 'vesk-' + kind;
    var texts = [];
    if (citations) {
      var rendered = engine.rebuildProcessorState(citations, mode, []);
      texts = citations.map(function (citation, i) {
        return rendered[i] ? finish(String(rendered[i][2]), kind) : '';
      });
    }
    engine.setOutputFormat(mode);
    var made = engine.makeBibliography();
    var bibliography = null;
    if (made) {
      bibliography = made[1].map(function (text, i) {
        text = String(text);
        var key = String((made[0].entry_ids[i] || [])[0]);
        var close = text.charAt(0) === KEY_OPEN ? text.indexOf(KEY_CLOSE) : -1;
        if (close > 0) {
          key = text.slice(1, close);
          text = text.slice(close + 1);
        }
        return entry(key, text, kind);
      });
    }
    return { citations: texts, bibliography: bibliography };
  }

  // Engines kept by style text, the most recently used last: building one
  // (reading the style and its locale) costs as much as rendering dozens of
  // citations. A handful covers a person's styles; the rest are built again.
  var KEPT_ENGINES = 8;
  var kept = [];

  // Returns what puts `queue` back as it is now. citeproc renders date ranges
  // through the engine's date queue and never empties it: what one rendering
  // leaves there changes the next one's ranges and, through them, which cites
  // are disambiguated.
  function keepQueue(queue) {
    var saved = [];
    function keep(blob) {
      if (!blob || typeof blob !== 'object') return;
      for (var i = 0; i < saved.length; i += 1) if (saved[i].blob === blob) return;
      var strings = {};
      for (var key in blob.strings) strings[key] = blob.strings[key];
      var blobs = Array.isArray(blob.blobs) ? blob.blobs.slice() : blob.blobs;
      saved.push({ blob: blob, strings: strings, blobs: blobs });
      if (Array.isArray(blobs)) blobs.forEach(keep);
    }
    var top = queue.queue.slice();
    var stack = queue.current.mystack.slice();
    var tip = queue.current.tip;
    top.forEach(keep);
    stack.slice(1).forEach(keep);
    return function () {
      // The stack's bottom is the queue's own array: it is refilled in place.
      queue.queue.length = 0;
      Array.prototype.push.apply(queue.queue, top);
      saved.forEach(function (one) {
        one.blob.strings = {};
        for (var key in one.strings) one.blob.strings[key] = one.strings[key];
        one.blob.blobs = Array.isArray(one.blobs) ? one.blobs.slice() : one.blobs;
      });
      queue.current.mystack = stack.slice();
      queue.current.tip = tip;
    };
  }

  // A kept engine starts each request as it was built: with an empty registry,
  // no disambiguation, the scratch state and the date queue that building
  // left. What citeproc caches on the style's tokens depends on the style and
  // locale alone.
  function engineFor(style) {
    for (var i = 0; i < kept.length; i += 1) {
      if (kept[i].style === style) {
        var found = kept.splice(i, 1)[0];
        kept.push(found);
        var engine = found.engine;
        engine.registry = new CSL.Registry(engine);
        engine.tmp = new CSL.Engine.Tmp();
        for (var key in found.built) engine.tmp[key] = found.built[key];
        engine.disambiguate = new CSL.Disambiguation(engine);
        found.restoreDates();
        return found;
      }
    }
    var made = { style: style, items: {}, built: {} };
    var sys = {
      retrieveLocale: function (lang) {
        return veskLocale(String(lang)) || false;
      },
      retrieveItem: function (id) {
        return made.items[id];
      },
    };
    made.engine = new CSL.Engine(sys, style);
    // The locator's kind is given; "ch. 3" must not be read as a label.
    made.engine.opt.development_extensions.locator_label_parse = false;
    var fresh = new CSL.Engine.Tmp();
    Object.keys(made.engine.tmp).forEach(function (key) {
      var value = made.engine.tmp[key];
      if (!(key in fresh) || value === null || typeof value !== 'object') made.built[key] = value;
    });
    made.restoreDates = keepQueue(made.engine.dateput);
    kept.push(made);
    if (kept.length > KEPT_ENGINES) kept.shift();
    return made;
  }

  // An engine that threw may be left mid-rendering; the next request builds anew.
  function forget(style) {
    kept = kept.filter(function (one) {
      return one.style !== style;
    });
  }

  // One engine serves both renderings: rebuildProcessorState starts over from
  // the citations each time.
  function renderRequest(request) {
    var slot = engineFor(request.style);
    slot.items = {};
    request.items.forEach(function (item) {
      slot.items[item.id] = item;
    });
    var citations = request.citations.map(function (citation, i) {
      return {
        citationID: 'C' + i,
        citationItems: citation.items,
        properties: { noteIndex: citation.note || 0 },
      };
    });
    try {
      return {
        text: render(slot.engine, citations, 'text'),
        html: render(slot.engine, request.htmlCitations === false ? null : citations, 'html'),
      };
    } finally {
      slot.items = {};
    }
  }

  return function (requestJson) {
    veskWarnings.length = 0;
    var result;
    var request = null;
    try {
      request = JSON.parse(requestJson);
      result = renderRequest(request);
    } catch (e) {
      if (request && typeof request.style === 'string') forget(request.style);
      // citeproc throws strings as well as errors.
      var message = e && e.message ? e.message : String(e);
      result = { error: message };
    }
    result.warnings = veskWarnings.slice();
    return JSON.stringify(result);
  };
})();
