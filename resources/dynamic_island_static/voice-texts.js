// What both composers share about dictation: the control's labels and a
// readable message for every error code the program reports, in both
// interface languages, and how dictated text joins what was already written.
(function () {
  'use strict';

  var TEXTS = {
    es: {
      start: 'Dictar',
      stop: 'Detener dictado',
      device: 'Micrófono',
      defaultDevice: 'Micrófono del sistema',
      errors: {
        unsupported_platform: 'El dictado por voz no está disponible en este sistema.',
        start_failed: 'No se pudo iniciar el dictado por voz.',
        device_unavailable: 'El micrófono elegido no está disponible.',
        speech_permission_required: 'Activá el permiso de reconocimiento de voz en la configuración del sistema.',
        not_supported: 'El reconocimiento de voz no es compatible con este idioma o equipo.',
        bundle_required: 'El dictado necesita la aplicación instalada.',
        signing_required: 'El dictado necesita una aplicación firmada.',
        'not-allowed': 'No hay permiso para usar el micrófono.',
        recognition_error: 'El reconocimiento de voz se interrumpió.',
        no_audio_input: 'No se encontró ningún micrófono.',
        other: 'El dictado por voz falló.'
      }
    },
    en: {
      start: 'Dictate',
      stop: 'Stop dictation',
      device: 'Microphone',
      defaultDevice: 'System microphone',
      errors: {
        unsupported_platform: 'Voice dictation is not available on this system.',
        start_failed: 'Voice dictation could not start.',
        device_unavailable: 'The chosen microphone is not available.',
        speech_permission_required: 'Allow speech recognition in the system settings.',
        not_supported: 'Speech recognition is not supported for this language or device.',
        bundle_required: 'Dictation needs the installed application.',
        signing_required: 'Dictation needs a signed application.',
        'not-allowed': 'Microphone access is not allowed.',
        recognition_error: 'Speech recognition stopped unexpectedly.',
        no_audio_input: 'No microphone was found.',
        other: 'Voice dictation failed.'
      }
    }
  };

  function texts(language) { return TEXTS[language] || TEXTS.es; }

  window.StelvaneVoiceTexts = {
    texts: texts,
    // An unknown code still reads as a failure, never as the bare code.
    errorText: function (language, code) {
      var errors = texts(language).errors;
      return Object.prototype.hasOwnProperty.call(errors, code) ? errors[code] : errors.other;
    },
    // The dictated text follows what was already written, one blank between.
    compose: function (base, text) {
      base = String(base || '');
      text = String(text || '');
      if (!base || !text) return base + text;
      return /\s$/.test(base) ? base + text : base + ' ' + text;
    }
  };
})();
