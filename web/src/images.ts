// The pages' images: asset key (with the digest of the file's bytes) and pixel size.

import { images } from "pelnor:images";

export interface ImageRecord {
  readonly uri: string;
  readonly width: number;
  readonly height: number;
}

export const robotHeadLoading: ImageRecord = images["robot-head-loading"];
export const robotHead: ImageRecord = images["robot-head"];
export const homeImage: ImageRecord = images.home;
export const refreshImage: ImageRecord = images.refresh;
