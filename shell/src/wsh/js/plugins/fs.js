// Page API of the page file access: window.__WSH__.fs. Paths may be
// relative to a base directory named in options.baseDir.
(function () {
  'use strict';

  var api = window.__WSH__;
  if (!api || Object.prototype.hasOwnProperty.call(api, 'fs')) return;
  var invoke = api.core.invoke;

  function path(value) {
    if (typeof URL === 'function' && value instanceof URL) return value.toString();
    return String(value);
  }

  function call(command, args) {
    return invoke('plugin:fs|' + command, args);
  }

  // A file's bytes arrive as a list of numbers or as an ArrayBuffer.
  function bytes(value) {
    if (value instanceof ArrayBuffer) return new Uint8Array(value);
    return Uint8Array.from(value || []);
  }

  // An async iterator over the lines of a text file, read one by one.
  function readTextFileLines(file, options) {
    return call('read_text_file_lines', { path: path(file), options: options || {} }).then(function (rid) {
      var done = false;
      return {
        [Symbol.asyncIterator]: function () {
          return this;
        },
        next: function () {
          if (done) return Promise.resolve({ value: undefined, done: true });
          return call('read_text_file_lines_next', { rid: rid }).then(function (answer) {
            done = !answer || answer.done === true;
            return done ? { value: undefined, done: true } : { value: answer.line, done: false };
          });
        },
      };
    });
  }

  Object.defineProperty(api, 'fs', {
    enumerable: true,
    value: Object.freeze({
      exists: function (file, options) {
        return call('exists', { path: path(file), options: options || {} });
      },
      mkdir: function (dir, options) {
        return call('mkdir', { path: path(dir), options: options || {} });
      },
      readDir: function (dir, options) {
        return call('read_dir', { path: path(dir), options: options || {} });
      },
      readFile: function (file, options) {
        return call('read_file', { path: path(file), options: options || {} }).then(bytes);
      },
      readTextFile: function (file, options) {
        return call('read_text_file', { path: path(file), options: options || {} });
      },
      readTextFileLines: readTextFileLines,
      writeTextFile: function (file, data, options) {
        return call('write_text_file', { path: path(file), data: String(data), options: options || {} });
      },
    }),
  });
})();
