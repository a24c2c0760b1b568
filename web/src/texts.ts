// Russian texts shared by the pages. "..." is three full stops on purpose.

export const APP_TEXTS = Object.freeze({
  invalidUrlTitle: "Неверный URL приложения",
  invalidUrlSubtitle: "Укажите корректный HTTPS URL",
  offlineTitle: "Нет подключения к интернету",
  offlineSubtitle: "Проверьте сеть, отключите VPN и попробуйте снова.",
  retryButton: "Повторить",
  retryingButton: "Проверяем сеть...",
  loadErrorTitle: "Ошибка загрузки",
  loadErrorSubtitle: "Не удалось открыть веб-приложение.",
  reloadButton: "Перезагрузить",
  loading: "Загрузка...",
} as const);

export type AppTextKey = keyof typeof APP_TEXTS;
