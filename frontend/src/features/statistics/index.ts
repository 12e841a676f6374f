// Statistics: frequency, trend and uncertainty analyses of the series. Other
// areas import its views through this file.
export { StatisticsLaunchForm } from "./launch-form";
export { ProjectDataSourcePicker } from "./data-source-picker";
export { StatisticsPrefsProvider, useStatisticsPrefsContext, useStatisticsPrefsStore } from "./prefs";
